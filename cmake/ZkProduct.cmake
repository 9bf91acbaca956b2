# Product configuration: values that identify this build of the product. Programs read them through
# the generated constants header; nothing else spells them out.
set(ZK_PRODUCT_GUID "6f1c2a8e-3b7d-4e5f-9a10-2c4d6e8f0a1b" CACHE STRING
    "The client's application id (lower-case GUID text, no braces)")
set(ZK_BUILD_SUFFIX "" CACHE STRING "Build-variant suffix of the application, service and local-server names")
set(ZK_EVENT_SERVER_URL_1 "https://events1.zerkan.example/" CACHE STRING "First event dispatcher endpoint")
set(ZK_EVENT_SERVER_URL_2 "https://events2.zerkan.example/" CACHE STRING "Second event dispatcher endpoint")

# CMake's regular expressions have no repetition counts: spell the 8-4-4-4-12 groups out.
string(REPEAT "[0-9a-f]" 4 zk_hex4)
set(zk_guid_pattern "^${zk_hex4}${zk_hex4}-${zk_hex4}-${zk_hex4}-${zk_hex4}-${zk_hex4}${zk_hex4}${zk_hex4}$")
if(NOT ZK_PRODUCT_GUID MATCHES "${zk_guid_pattern}")
    message(FATAL_ERROR "ZK_PRODUCT_GUID must be a lower-case GUID without braces: ${ZK_PRODUCT_GUID}")
endif()

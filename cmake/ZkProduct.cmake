# Product configuration: values that identify this build of the product. Programs read them through
# the generated constants header; nothing else spells them out.
set(ZK_PRODUCT_GUID "6f1c2a8e-3b7d-4e5f-9a10-2c4d6e8f0a1b" CACHE STRING
    "The client's application id (lower-case GUID text, no braces)")
set(ZK_BUILD_SUFFIX "" CACHE STRING "Build-variant suffix of the application, service and local-server names")
set(ZK_PUBLISHER_DOMAIN "zerkan.example" CACHE STRING "The publisher's domain (the programs' organisation domain)")
set(ZK_EVENT_SERVER_URL_1 "https://events1.zerkan.example/" CACHE STRING "First event dispatcher endpoint")
set(ZK_EVENT_SERVER_URL_2 "https://events2.zerkan.example/" CACHE STRING "Second event dispatcher endpoint")
set(ZK_SUPPORT_URL "https://support.zerkan.example/" CACHE STRING
    "The publisher's support site, the help link of every game's uninstall entry")
if(ZK_SUPPORT_URL MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZK_SUPPORT_URL must be free of quotes and backslashes")
endif()

# CMake's regular expressions have no repetition counts: spell the 8-4-4-4-12 groups out.
string(REPEAT "[0-9a-f]" 4 zk_hex4)
set(zk_guid_pattern "^${zk_hex4}${zk_hex4}-${zk_hex4}-${zk_hex4}-${zk_hex4}-${zk_hex4}${zk_hex4}${zk_hex4}$")
if(NOT ZK_PRODUCT_GUID MATCHES "${zk_guid_pattern}")
    message(FATAL_ERROR "ZK_PRODUCT_GUID must be a lower-case GUID without braces: ${ZK_PRODUCT_GUID}")
endif()

# Build information of the client: its version and build id, and the branch, commit and time of the sources.
set(ZK_CLIENT_VERSION "2.0.37" CACHE STRING "Client version (major.minor.patch)")
set(ZK_CLIENT_BUILD_ID "104" CACHE STRING "Build id of the client")
if(NOT ZK_CLIENT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$" OR NOT ZK_CLIENT_BUILD_ID MATCHES "^[0-9]+$")
    message(FATAL_ERROR "ZK_CLIENT_VERSION must be major.minor.patch and ZK_CLIENT_BUILD_ID a number")
endif()
find_package(Git QUIET)
set(ZK_BUILD_BRANCH "unknown")
set(ZK_BUILD_COMMIT "unknown")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE zk_git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE zk_git_rc)
    if(zk_git_rc EQUAL 0 AND zk_git_branch)
        string(REGEX REPLACE "[\"\\\\]" "_" ZK_BUILD_BRANCH "${zk_git_branch}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE zk_git_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE zk_git_rc)
    if(zk_git_rc EQUAL 0 AND zk_git_commit)
        set(ZK_BUILD_COMMIT "${zk_git_commit}")
    endif()
endif()
# The time of the sources rather than of the build, so that rebuilding the same sources gives the same program.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(zk_build_epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE zk_build_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT zk_build_epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP zk_build_epoch "%s" UTC)
endif()
set(ZK_BUILD_TIME_MS "${zk_build_epoch}000")

# The polkit action whose consent a start with administrator rights for another user needs: the publisher's
# domain reversed, then the service and what it does (polkit takes lower-case letters, digits, "." and "-").
string(REPLACE "." ";" zk_domain_parts "${ZK_PUBLISHER_DOMAIN}")
list(REVERSE zk_domain_parts)
string(REPLACE ";" "." zk_reversed_domain "${zk_domain_parts}")
string(TOLOWER "${zk_reversed_domain}.zkservice${ZK_BUILD_SUFFIX}.start-elevated" ZK_ELEVATION_ACTION_ID)
if(NOT ZK_ELEVATION_ACTION_ID MATCHES "^[a-z0-9][a-z0-9.-]*$")
    message(FATAL_ERROR "The publisher domain and build suffix make no polkit action id: ${ZK_ELEVATION_ACTION_ID}")
endif()
# The action pkexec asks consent for when the elevation helper starts itself again as root.
string(TOLOWER "${zk_reversed_domain}.zkhelper${ZK_BUILD_SUFFIX}.run-elevated" ZK_HELPER_ACTION_ID)

# Signature checks: the signer names the programs trust, and the file of certificate authorities trusted besides
# the system's (a relative path lies in the machine-wide configuration folder; ZK_TRUSTED_CA_FILE in the
# environment names another file).
set(ZK_TRUSTED_SIGNER_NAMES "Zerkanhq Ltd" CACHE STRING "Trusted signer names (list), exactly as in the signing certificates")
set(ZK_TRUSTED_CA_FILE "Zerkanhq/trusted-ca.pem" CACHE STRING "PEM file of certificate authorities trusted for signatures")
if(ZK_TRUSTED_CA_FILE MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZK_TRUSTED_CA_FILE must be free of quotes and backslashes")
endif()
# The revocation lists of those authorities: a file of lists (PEM) or a folder of list files (PEM or DER), placed
# the same way (ZK_REVOCATION_LISTS in the environment names another).
set(ZK_REVOCATION_LISTS "Zerkanhq/revocation-lists" CACHE STRING "Certificate revocation lists (file or folder) of the trusted authorities")
if(ZK_REVOCATION_LISTS MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZK_REVOCATION_LISTS must be free of quotes and backslashes")
endif()
set(ZK_TRUSTED_SIGNER_NAMES_INITIALIZER "")
foreach(zk_name IN LISTS ZK_TRUSTED_SIGNER_NAMES)
    if(zk_name STREQUAL "" OR zk_name MATCHES "[\"\\\\]")
        message(FATAL_ERROR "ZK_TRUSTED_SIGNER_NAMES entries must be non-empty and free of quotes and backslashes")
    endif()
    string(APPEND ZK_TRUSTED_SIGNER_NAMES_INITIALIZER "QStringLiteral(\"${zk_name}\"), ")
endforeach()

# The pass phrase of the stored-data encryption (and of the client certificate), kept in the programs as two
# halves: the enciphered pass phrase (16 bytes, base64) and the key that deciphers it (16 letters or digits).
# Data encrypted under other values cannot be read back.
set(ZK_STORAGE_PASSPHRASE_ENCIPHERED "BtQKuyUKwxPKi1ViC89vOA==" CACHE STRING "Enciphered storage pass phrase (base64 of 16 bytes)")
set(ZK_STORAGE_PASSPHRASE_KEY "GLDAUo2e8PG8xbjZ" CACHE STRING "Key of the enciphered storage pass phrase (16 letters or digits)")
string(LENGTH "${ZK_STORAGE_PASSPHRASE_ENCIPHERED}" zk_length)
if(NOT zk_length EQUAL 24 OR NOT ZK_STORAGE_PASSPHRASE_ENCIPHERED MATCHES "^[A-Za-z0-9+/]+==$")
    message(FATAL_ERROR "ZK_STORAGE_PASSPHRASE_ENCIPHERED must be the 24-character base64 text of 16 bytes")
endif()
string(LENGTH "${ZK_STORAGE_PASSPHRASE_KEY}" zk_length)
if(NOT zk_length EQUAL 16 OR NOT ZK_STORAGE_PASSPHRASE_KEY MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "ZK_STORAGE_PASSPHRASE_KEY must be 16 letters or digits")
endif()

# The games whose remembered login the earlier client kept in a session file named after the game (their platform
# game ids, lower-case GUIDs without braces; exactly three).
set(ZK_LEGACY_TOKEN_GAME_IDS
    "3f2a9c4e-8b1d-4e6f-a2c5-7d9e0b1f3a5c;5c8e1a3b-2d4f-4a6b-9c7e-0f1a2b3c4d5e;9a7b5c3d-1e2f-4a0b-8c6d-4e2f0a1b3c5d"
    CACHE STRING "Platform game ids of the games with a legacy session file of their own (list of three)")
list(LENGTH ZK_LEGACY_TOKEN_GAME_IDS zk_length)
if(NOT zk_length EQUAL 3)
    message(FATAL_ERROR "ZK_LEGACY_TOKEN_GAME_IDS must list three game ids")
endif()
set(ZK_LEGACY_TOKEN_GAME_IDS_INITIALIZER "")
foreach(zk_id IN LISTS ZK_LEGACY_TOKEN_GAME_IDS)
    if(NOT zk_id MATCHES "${zk_guid_pattern}")
        message(FATAL_ERROR "ZK_LEGACY_TOKEN_GAME_IDS entries must be lower-case GUIDs without braces: ${zk_id}")
    endif()
    string(APPEND ZK_LEGACY_TOKEN_GAME_IDS_INITIALIZER "QStringLiteral(\"${zk_id}\"), ")
endforeach()

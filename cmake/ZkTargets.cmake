# zk_library(<name> [STATIC] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per source folder. Every header is included by its path from the source root
# ("shared/platform/SystemMutex.h", "client/modules/online/platform/IPlatformModule.h"), so two folders of the same
# name in different tiers can never be confused.
function(zk_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    # A folder's files are compiled a few at a time in one unit, so that the Qt headers they share are read once for
    # each group instead of once for each file.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${ZK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    zk_reuse_shared_headers(${name} "${ZK_LIBRARY_HEADERS}")
endfunction()

# zk_test(<name> SOURCES ... LIBS ... LABELS ... [ENVIRONMENT ...] [TIMEOUT s] [COST s] [XVFB])
# A QtTest program registered with CTest. Every test runs with its own state folders (see tools/testenv.sh
# for the variables); the test runner also sets QT_QPA_PLATFORM=offscreen. With XVFB the program runs on an X
# server of its own (xvfb-run inside those folders) with Qt's X11 platform, for tests of the browser engine.
function(zk_test name)
    cmake_parse_arguments(ARG "XVFB" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    zk_reuse_shared_headers(${name} zk_test_headers)
    # Each test program has a folder of its own: files next to the program ("log.conf", translations) belong
    # to that test alone.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin/${name})
    set(platform offscreen)
    set(display)
    if(ARG_XVFB)
        # Each such test starts looking for a free display number at its own, so that tests run in parallel do
        # not race for the same one.
        get_property(zk_xvfb_count GLOBAL PROPERTY ZK_XVFB_TEST_COUNT)
        if(NOT zk_xvfb_count)
            set(zk_xvfb_count 0)
        endif()
        math(EXPR zk_xvfb_display "${zk_xvfb_count} * 10 + 110")
        math(EXPR zk_xvfb_count "${zk_xvfb_count} + 1")
        set_property(GLOBAL PROPERTY ZK_XVFB_TEST_COUNT ${zk_xvfb_count})
        set(display xvfb-run -a -n ${zk_xvfb_display} -s "-screen 0 1280x1024x24")
        set(platform xcb)
        # The browser engine runs several processes of its own, and its pages time out on a crowded machine: such a
        # test counts as two of the tests that run at once.
        set(zk_processors 2)
    else()
        set(zk_processors 1)
    endif()
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tools/testenv.sh ${display} $<TARGET_FILE:${name}>)
    # The time-out only ends a program that hangs; the tests wait on events, so a loaded machine (two cores,
    # a build beside the run) may take several times as long as an idle one without failing.
    set(zk_min_timeout 600)
    if(NOT ARG_TIMEOUT OR ARG_TIMEOUT LESS zk_min_timeout)
        set(ARG_TIMEOUT ${zk_min_timeout})
    endif()
    # tools/testenv.sh ends a run in which every test was skipped with this code.
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
        PROCESSORS ${zk_processors}
        ENVIRONMENT "QT_QPA_PLATFORM=${platform};ZK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};ZK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
    # A test that takes minutes names about how many seconds (COST): ctest starts those first, so that a run on a few
    # processors does not end on one of them alone. It only orders the run.
    if(ARG_COST)
        set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
endfunction()

# zk_test_variant(<test> <variant> ENVIRONMENT ...)
# Registers the test program of zk_test(<test> ...) a second time, as <test>_<variant>, with the variables added to
# its environment: for behaviour that must hold in two settings of the machine (one of them forced by a variable).
function(zk_test_variant test variant)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
    set(name ${test}_${variant})
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tools/testenv.sh $<TARGET_FILE:${test}>)
    foreach(property LABELS TIMEOUT COST PROCESSORS SKIP_RETURN_CODE ENVIRONMENT RESOURCE_LOCK)
        get_test_property(${test} ${property} value)
        if(value)
            set_property(TEST ${name} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
    # One program file, and what a run leaves beside it (a test may sign itself): never two runs at once.
    set_property(TEST ${test} ${name} APPEND PROPERTY RESOURCE_LOCK ${test})
endfunction()

# zk_test_program(<test> <name> SOURCES ... [LIBS ...])
# A program that a test starts, built beside the test's own (as <name> in its folder, so the test finds it next
# to itself) each time the test is built. The target is <test>_<name>; call it after zk_test(<test> ...).
function(zk_test_program test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target ${test}_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin/${test})
    add_dependencies(${test} ${target})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order. Targets may
# link to targets of folders added later, so the order carries no meaning.
function(zk_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# The Qt headers that nearly every file includes are compiled once for each kind of target, by a target of their own,
# and read from there by every target of that kind: in a test program they cost more than the test's own code. The
# compiler takes them only where a file is compiled with the same options and defines at least the macros they were
# made with, so each set is made in the folder whose options its targets share, linked to the least that its targets
# link (the threads' macro comes with -pthread, which every file gets). No header named here may depend on a macro
# that only some of the targets define, such as those of the Qt modules a target links: QTest's own header does, so
# its core part is named instead.
set(ZK_SHARED_CORE_HEADERS
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QList> <QtCore/QMap> <QtCore/QObject>
    <QtCore/QPointer> <QtCore/QRegularExpression> <QtCore/QSet> <QtCore/QSharedPointer> <QtCore/QStandardPaths>
    <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QVariant>
    <functional> <memory>)

# zk_add_shared_headers(<target> EXECUTABLE|STATIC LIBS ... HEADERS ...)
# Makes the set of precompiled headers that zk_reuse_shared_headers hands to other targets of the current folder's
# options: an executable's for programs, a static library's for libraries.
function(zk_add_shared_headers name type)
    cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    if(type STREQUAL EXECUTABLE)
        file(CONFIGURE OUTPUT ${source} CONTENT "int main()\n{\n    return 0;\n}\n")
        add_executable(${name} ${source})
    else()
        file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled headers of this target are used.\n")
        add_library(${name} ${type} ${source})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

function(zk_reuse_shared_headers name headers)
    if(NOT headers)
        return()
    endif()
    target_precompile_headers(${name} REUSE_FROM ${headers})
    # What moc makes is mostly included by the file of its class; the unit that gathers the rest is then empty and
    # would only pay for loading the headers.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

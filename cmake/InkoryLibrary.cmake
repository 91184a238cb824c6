# One static library per subsystem, made of every .cpp in its folder; win/ holds the
# Windows forms of some of them.
# A subsystem with no sources yet becomes an interface library so that links stay valid.
function(inkory_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(WIN32)
    # A win/<name>_win.cpp takes the place of the Linux <name>.cpp beside it.
    file(GLOB win_sources ${CMAKE_CURRENT_SOURCE_DIR}/win/*_win.cpp)
    foreach(win ${win_sources})
      get_filename_component(stem ${win} NAME_WE)
      string(REGEX REPLACE "_win$" "" stem ${stem})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "/win/")
  endif()
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# Test code is compiled for quick builds: it need not be fast, and its debug information
# is kept to line tables, which is what a failing test's stack trace reads.
function(inkory_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1> -g1)
endfunction()

# What nearly every test source includes, compiled once for all the tests: the widget-free
# tests take the headers precompiled for inkory_identity_test_support, the widget tests
# those precompiled for inkory_editor_tests. QtTest stays out: its header tests the test
# folder's own QT_TESTCASE_BUILDDIR, which would make the shared header unusable.
set(INKORY_TEST_PCH_CORE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <algorithm> <atomic>
    <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <regex> <string> <thread> <vector> <QtCore/QByteArray> <QtCore/QObject> <QtCore/QString>)
set(INKORY_TEST_PCH_WIDGETS ${INKORY_TEST_PCH_CORE} <QtCore/QDir> <QtCore/QFile> <QtCore/QProcess>
    <QtCore/QTemporaryDir> <QtCore/QTimer> <QtGui/QAction> <QtGui/QImage> <QtGui/QPainter>
    <QtWidgets/QApplication> <QtWidgets/QLabel> <QtWidgets/QMenu> <QtWidgets/QPushButton>
    <QtWidgets/QWidget>)

# Two small libraries hold the two precompiled headers; every test target reuses one. A
# target may use a header only when it defines every macro the host defined, so the hosts
# link the fewest Qt modules.
function(inkory_test_precompiled_header_hosts)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/inkory_test_pch_stub.cpp)
  file(WRITE ${stub} "// Holds the tests' precompiled headers.\n")
  add_library(inkory_test_pch_core STATIC ${stub})
  target_link_libraries(inkory_test_pch_core PRIVATE Qt6::Core GTest::gtest
                        GTest::gmock nlohmann_json::nlohmann_json)
  add_library(inkory_test_pch_widgets STATIC ${stub})
  target_link_libraries(inkory_test_pch_widgets PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets
                        GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  foreach(kind core widgets)
    string(TOUPPER ${kind} upper)
    target_precompile_headers(inkory_test_pch_${kind} PRIVATE ${INKORY_TEST_PCH_${upper}})
    inkory_test_code_options(inkory_test_pch_${kind})
  endforeach()
endfunction()

# kind: CORE or WIDGETS.
function(inkory_test_precompiled_headers target kind)
  string(TOLOWER ${kind} lower)
  target_precompile_headers(${target} REUSE_FROM inkory_test_pch_${lower})
endfunction()

# The helpers in tests/<folder>/support/ that other folders' tests use too become a
# static library, compiled once: inkory_test_support_library(<folder> DEPS ...).
function(inkory_test_support_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/support/*.cpp)
  set(name inkory_${folder}_test_support)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    INKORY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    INKORY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  inkory_test_code_options(${name})
  inkory_test_precompiled_headers(${name} CORE)
endfunction()

# The limit of each test of the test executables, in seconds: a hang fails with the test's
# name long before CI's own limit, while the slowest of them (some ten seconds under ASan)
# keeps ample room on a loaded two-core machine, a keyring harness to start included.
set(INKORY_TEST_TIMEOUT 300)

# What every test of the test executables finds in its environment: Qt without a display.
set(INKORY_TEST_QT_ENV QT_QPA_PLATFORM=offscreen QT_ENABLE_HIGHDPI_SCALING=0)

# The list <pairs>... made ready for gtest_discover_tests's PROPERTIES: in CMake 3.25,
# with the PRE_TEST discovery used here, a value there is expanded as a list several times
# on its way to set_tests_properties, and those expansions take seven backslashes off an
# escaped ";" in all. Left as a plain list, its pairs would be read as properties of their
# own and every property after them, the TIMEOUT too, would be lost.
# tests/test_properties_check.py fails any test whose environment or limit did not arrive.
function(inkory_discovery_list out)
  string(REPEAT "\\" 7 backslashes)
  string(REPLACE ";" "${backslashes};" escaped "${ARGN}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

# One test executable per subsystem folder under tests/, from every *_test.cpp in it, and
# its support/*.cpp unless those make a support library of their own.
function(inkory_subsystem_tests name)
  cmake_parse_arguments(ARG "WIDGETS" "" "DEPS;ENV" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(support)
  if(NOT TARGET inkory_${folder}_test_support)
    file(GLOB_RECURSE support CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  endif()
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    return()
  endif()
  add_executable(${name} ${sources} ${support})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  inkory_test_code_options(${name})
  if(ARG_WIDGETS)
    inkory_test_precompiled_headers(${name} WIDGETS)
  else()
    inkory_test_precompiled_headers(${name} CORE)
  endif()
  target_compile_definitions(${name} PRIVATE
    INKORY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    INKORY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(env ${INKORY_TEST_QT_ENV} ${ARG_ENV})
  # What the tests of this executable must find, for the check.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/tests/expected-environment/${name}.txt
       CONTENT "$<TARGET_FILE:${name}>\n${env}\n")
  inkory_discovery_list(escaped ${env})
  # The filter is read when the build files are generated, so that inkory_keyring_tests,
  # called after this, can take its tests out of the plain run.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "$<TARGET_PROPERTY:${name},INKORY_PLAIN_TEST_FILTER>"
    PROPERTIES ENVIRONMENT "${escaped}"
               TIMEOUT ${INKORY_TEST_TIMEOUT})
  set_property(TARGET ${name} PROPERTY INKORY_ENV "${ARG_ENV}")
endfunction()

# Tests that need a real Secret Service run inside tests/support/with-keyring.sh: a
# private D-Bus session with its own unlocked gnome-keyring and a temporary HOME, so the
# user's keyring is never touched.
#
#   inkory_keyring_tests(<test target> <gtest filter>)
#
# <test target> is a target made by inkory_subsystem_tests (call this after it, in the
# same folder); <gtest filter> is a --gtest_filter expression of positive patterns, e.g.
# "SecretBoxKeyring.*" or "ManagerKeyring.*:StateFileKeyring.*". The matching tests are
# taken out of the plain run and registered once more, one CTest test each, named
# "<Suite>.<Test> [keyring]" and labelled "keyring". Inside the harness the environment
# holds INKORY_TEST_KEYRING=1; a keyring test must GTEST_SKIP() without it (see
# tests/support/keyring_guard.h), so that running the test executable by hand never
# reaches the real keyring. May be called more than once per target.
function(inkory_keyring_tests target filter)
  if(filter MATCHES "-")
    message(FATAL_ERROR "inkory_keyring_tests: give positive gtest patterns only, not '${filter}'")
  endif()
  get_property(plain TARGET ${target} PROPERTY INKORY_PLAIN_TEST_FILTER)
  if(plain)
    set(plain "${plain}:${filter}")
  else()
    set(plain "-${filter}")
  endif()
  set_property(TARGET ${target} PROPERTY INKORY_PLAIN_TEST_FILTER "${plain}")
  get_property(env TARGET ${target} PROPERTY INKORY_ENV)
  # gtest_discover_tests runs the listing and every test through the target's emulator,
  # which it reads at this call: set only for the call, it launches just these tests.
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh")
  inkory_discovery_list(escaped ${INKORY_TEST_QT_ENV} ${env})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${filter}"
    TEST_SUFFIX " [keyring]"
    PROPERTIES ENVIRONMENT "${escaped}"
               LABELS keyring
               TIMEOUT ${INKORY_TEST_TIMEOUT})
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${emulator}")
endfunction()

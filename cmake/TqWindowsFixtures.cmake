# The servers the Windows tests talk to run on the Linux side, from the Linux build tree
# (TQ_HOST_BUILD_DIR, the gcc leg's build/): the SQL Server stand-ins with the suite's schema and
# seed data. Each is a CTest fixture: started before the first test that names it, stopped after
# the last. The tests find its port in $TQ_FIXTURE_DIR/<name>.port.
# The Linux programs they and the whole road under Wine run (scripts/test.sh builds these targets
# in the gcc tree):
# fixture programs: tqstandin-pool startup_download_server tqstandin
set(TQ_HOST_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH "The Linux build tree whose stand-in and servers the Windows tests use")
set(TQ_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
set(fixtures_script ${PROJECT_SOURCE_DIR}/scripts/windows-fixtures.sh)

# tq_windows_fixture(NAME COMMAND program args...)
function(tq_windows_fixture name)
  cmake_parse_arguments(F "" "" "COMMAND" ${ARGN})
  add_test(NAME fixture_${name}_start COMMAND ${fixtures_script} start ${TQ_FIXTURE_DIR} ${name} -- ${F_COMMAND})
  add_test(NAME fixture_${name}_stop COMMAND ${fixtures_script} stop ${TQ_FIXTURE_DIR} ${name})
  set_tests_properties(fixture_${name}_start PROPERTIES FIXTURES_SETUP ${name} LABELS "windows;fixture" TIMEOUT 60)
  set_tests_properties(fixture_${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} LABELS "windows;fixture" TIMEOUT 60)
endfunction()

# The stand-in: tqstandin-pool makes a stand-in with a database of its own for every test fixture
# that asks (tests/support/RemoteStandin.h). On Windows tq_standin is that client side.
tq_windows_fixture(standin COMMAND ${TQ_HOST_BUILD_DIR}/standin/tqstandin-pool --dir ${TQ_FIXTURE_DIR}/standin)
add_library(tq_standin INTERFACE)
target_include_directories(tq_standin INTERFACE ${PROJECT_SOURCE_DIR}/standin)
target_link_libraries(tq_standin INTERFACE ws2_32)

# The download server: serves the folder downloads/ (the tests under Wine write into it through
# drive Z:) with faults per file, logs the requests per test folder, and keeps a silent port
# (tests/startup/DownloadServerMain.cpp).
tq_windows_fixture(downloads COMMAND ${TQ_HOST_BUILD_DIR}/tests/startup/startup_download_server
  ${TQ_FIXTURE_DIR}/downloads)

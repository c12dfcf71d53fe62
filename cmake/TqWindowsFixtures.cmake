# The servers the Windows tests talk to run on the Linux side, from the Linux build tree
# (TQ_HOST_BUILD_DIR, the gcc leg's build/): the SQL Server stand-in with the suite's schema and
# seed data. Each is a CTest fixture: started before the first test that names it, stopped after
# the last. The tests find its port in $TQ_FIXTURE_DIR/<name>.port.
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

# The stand-in: login tqapp with the password the connection files of the tests carry.
file(WRITE ${TQ_FIXTURE_DIR}/standin.password "Tq!2024pw\n")
tq_windows_fixture(standin COMMAND ${TQ_HOST_BUILD_DIR}/standin/tqstandin --port 0
  --db ${TQ_FIXTURE_DIR}/standin.sqlite --create-with-seed --login tqapp
  --password-file ${TQ_FIXTURE_DIR}/standin.password --database TQSUITE)

# The download server: serves the folder downloads/ (the tests under Wine write into it through
# drive Z:) with faults per file, logs the requests per test folder, and keeps a silent port
# (tests/startup/DownloadServerMain.cpp).
tq_windows_fixture(downloads COMMAND ${TQ_HOST_BUILD_DIR}/tests/startup/startup_download_server
  ${TQ_FIXTURE_DIR}/downloads)

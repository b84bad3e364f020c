# Included by CTest after the tests are listed: the killed-save tests need the
# second drive that config.SecondDrive maps.
set_tests_properties(${config_test_config_killed_saves_TESTS} PROPERTIES FIXTURES_REQUIRED dk_second_drive)

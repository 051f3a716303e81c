# cmake -DSOURCE=... -DSCRATCH=... -DSETTINGS=a^b -DEXPECTED=regex -P expect_refusal.cmake
# Configures the release preset in SCRATCH with SETTINGS and passes only when the configure fails
# saying EXPECTED.
string(REPLACE "^" ";" settings "${SETTINGS}")
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} --preset release -B ${SCRATCH} ${settings}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the release preset configured with ${SETTINGS}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the refusal does not say \"${EXPECTED}\":\n${out}${err}")
endif()
message(STATUS "refused as expected")

# Fails when the program names libcurl among the libraries it needs at start-up: some libcurl
# function it calls has no stand-in in app/libcurl_on_demand.cpp.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
if(headers MATCHES "NEEDED[ \t]+libcurl")
  message(FATAL_ERROR "${PROGRAM} loads libcurl at start-up; give the new libcurl function a stand-in")
endif()

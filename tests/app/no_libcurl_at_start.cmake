# Fails when the program names libcurl or libpsl among the libraries it needs at start-up: some
# function of theirs that it calls has no stand-in in app/libcurl_on_demand.cpp or libpsl_on_demand.cpp.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
foreach(library libcurl libpsl)
  if(headers MATCHES "NEEDED[ \t]+${library}")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; give the new ${library} function a stand-in")
  endif()
endforeach()

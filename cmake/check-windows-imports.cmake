# Fails unless the Windows program imports only system DLLs, so that it runs
# as a single file with no runtime DLL beside it.
#   cmake -DOBJDUMP=... -DPROGRAM=gatetally.exe -P check-windows-imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM}: no imported DLLs found")
endif()
foreach(line ${imports})
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|advapi32|user32)\\.dll$")
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which is not one of the system DLLs it may import")
  endif()
  message(STATUS "${PROGRAM} imports ${dll}")
endforeach()

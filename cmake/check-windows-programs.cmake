# Fails unless every program a Windows build lists in its programs.txt is
# what a release may ship: a console program for the expected processor,
# whose headers name Windows 7 as the oldest system, with a version
# resource, importing only system DLLs, and the list holds exactly the
# expected programs.
#   cmake -DOBJDUMP=... -DPROGRAMS=build/windows/programs.txt
#         -DFORMAT=pei-x86-64 -DNAMES="gatetally;gatetally-view"
#         -P check-windows-programs.cmake
if(NOT EXISTS "${PROGRAMS}")
  message(FATAL_ERROR "${PROGRAMS} does not exist; build that Windows preset first")
endif()
file(STRINGS "${PROGRAMS}" program_files)
set(found_names "")
foreach(program ${program_files})
  get_filename_component(name "${program}" NAME_WE)
  list(APPEND found_names ${name})
  execute_process(COMMAND ${OBJDUMP} -p ${program}
    OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${program} failed")
  endif()
  foreach(expected
      "file format ${FORMAT}\n"
      "MajorOSystemVersion\t6\n" "MinorOSystemVersion\t1\n"
      "MajorSubsystemVersion\t6\n" "MinorSubsystemVersion\t1\n"
      "Subsystem\t+00000003\t+[(]Windows CUI[)]"
      "Entry 2 [^\n]+ Resource Directory")
    if(NOT headers MATCHES "${expected}")
      string(STRIP "${expected}" shown)
      message(FATAL_ERROR "${program}: headers lack \"${shown}\"")
    endif()
  endforeach()
  if(headers MATCHES "Entry 2 0+ 0+ Resource Directory")
    message(FATAL_ERROR "${program}: no resources (version information and manifest)")
  endif()
  set(PROGRAM ${program})
  include(${CMAKE_CURRENT_LIST_DIR}/check-windows-imports.cmake)
  message(STATUS "${program}: ${FORMAT}, console, Windows 6.1, system DLLs only")
endforeach()
list(SORT found_names)
list(SORT NAMES)
if(NOT found_names STREQUAL NAMES)
  message(FATAL_ERROR "${PROGRAMS} lists ${found_names}; expected ${NAMES}")
endif()

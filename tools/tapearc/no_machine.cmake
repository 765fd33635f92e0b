# Fails when the executable EXE holds a symbol of the virtual PC or of the
# launchers (namespaces pc:: and host::): tapearc reads and writes tapes with
# nothing of the machine linked in, only formats/ and tapeutil/format/.
#   cmake -DNM=nm -DEXE=build/tools/tapearc/tapearc -P no_machine.cmake
execute_process(COMMAND ${NM} -C ${EXE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${EXE}")
endif()
string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_:](pc|host)::[^\n]*" machine "${symbols}")
if(machine)
  list(LENGTH machine n)
  list(SUBLIST machine 0 10 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${EXE} holds ${n} symbols of the machine, among them:\n  ${shown}")
endif()

# cmake -DIN=<file> -DOUT=<file.gz> -P Gzip.cmake: compressed as Debian's tools do (gzip -9n: the
# best compression, and no name or time stored, so the same file gives the same bytes).
execute_process(COMMAND gzip -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()

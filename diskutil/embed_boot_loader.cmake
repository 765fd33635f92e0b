# Turns the assembled boot loader (IN) into a C++ array (OUT), after checking
# that it is 253 bytes with each text, zero-terminated, at its offset.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL 253)
  message(FATAL_ERROR "${IN}: boot loader is ${size} bytes, not 253")
endif()

function(expect_text offset text)
  string(HEX "${text}" want)
  string(APPEND want "00")
  string(LENGTH "${want}" n)
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${hex}" ${at} ${n} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${IN}: \"${text}\" is not at offset ${offset}")
  endif()
endfunction()
expect_text(139 "Invalid partition table")
expect_text(163 "Error loading operation system")
expect_text(194 "Missing operating system")
string(SUBSTRING "${hex}" 504 2 last)
if(NOT last STREQUAL "00")
  message(FATAL_ERROR "${IN}: the filler text is not zero-terminated at FCh")
endif()

set(bytes "")
foreach(at RANGE 0 ${digits} 32)
  string(SUBSTRING "${hex}" ${at} 32 row)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " row "${row}")
  string(STRIP "${row}" row)
  if(row)
    string(APPEND bytes "    ${row}\n")
  endif()
endforeach()
file(WRITE ${OUT}
"// Generated from diskutil/bootldr.asm at build time; do not edit.
#include \"diskutil/boot_loader.h\"

const uint8_t boot_loader_image[BOOT_LOADER_BYTES] = {
${bytes}};
")

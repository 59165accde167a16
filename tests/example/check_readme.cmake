# Fails unless README holds EXAMPLE's code, from its first #include to its
# end, as one block of its own.
file(READ ${EXAMPLE} example)
file(READ ${README} readme)
string(FIND "${example}" "#include" at)
string(SUBSTRING "${example}" ${at} -1 code)
string(FIND "${readme}" "```cpp\n${code}```\n" found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not show ${EXAMPLE} as it is (from its first #include)")
endif()

# How a released stub is compiled and linked: the C++ runtime and every
# library but the C library linked in, kept private, and as small as the
# code allows.
add_compile_options(-ffunction-sections -fdata-sections)
# The start-up's terminate handler takes the runtime's place at link time.
add_compile_definitions(QUORIN_STATIC_CXX_RUNTIME)
add_link_options(
  -static-libstdc++ -static-libgcc
  # Nothing linked in is exported or resolves a symbol of a library loaded
  # later (GTK, sd-bus and what they load may bring their own C++ runtime).
  -Wl,--exclude-libs,ALL
  -Wl,--gc-sections
  -Wl,--as-needed
  -Wl,-O1
  -Wl,--icf=safe
  # Before glibc 2.34 the thread functions live in libpthread, and the
  # static C++ runtime only references them weakly: without the library it
  # takes the process for single-threaded, and std::call_once throws. Kept
  # NEEDED whatever --as-needed sees; on newer glibc it is an empty stub.
  -Wl,--push-state,--no-as-needed -lpthread -Wl,--pop-state)

# Nothing in the stub catches an exception (the terminate handler in
# startup/main.cpp aside), so one thrown anywhere ends the process through
# that handler, unwound or not: without landing pads and unwind tables the
# stub is about 90 KiB smaller and behaves the same. The few files that
# throw or catch keep them (their own CMakeLists say so). The packer, built
# with these flags too, catches, and keeps them everywhere.
if(QUORIN_STUB_ONLY)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
set(QUORIN_STUB_UNWINDING -fexceptions -funwind-tables -fasynchronous-unwind-tables)

# quorin_stub_smallest(TARGET...): code the released stub runs only to read
# itself (its options that list, check and unpack) is built for size alone:
# it is never on the path of an installation.
function(quorin_stub_smallest)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -Oz)
  endforeach()
endfunction()

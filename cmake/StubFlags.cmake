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

# quorin_stub_no_unwinding(TARGET...): code the released stub runs only to
# read itself (its options that list, check and unpack) catches nothing, and
# nothing above it does: an exception there ends the process through the
# terminate handler either way. Built without landing pads or unwind tables
# they take about 28 KiB less of the x86-64 stub.
function(quorin_stub_no_unwinding)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endforeach()
endfunction()

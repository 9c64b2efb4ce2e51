/* Added to the linker's default script for the launcher (see CMakeLists.txt).

   The kernel maps a program's file pages 64 KiB at a time around each page
   that a run touches, so whatever shares such a window with code that runs
   is resident as well. What only failures and exceptions reach is therefore
   kept apart, each group starting on a 64 KiB boundary (the segments are
   aligned to 64 KiB too, so that the file's boundaries are the memory's):

   - the string resources and the system messages, read to report a failure
     or print the usage text;
   - FormatMessageW and the string-resource loader;
   - the C++ runtime's demangler (for terminate's message) and unwinder (for
     a thrown exception).

   Of the host's objects only the sections that their names mark as the
   object's own are moved (host and file-local functions, the C entry
   points): the standard library's inline functions and the static
   initialisers stay with the rest, since the copy that the linker keeps, or
   the call at start-up, may be on every path. */

SECTIONS
{
  .text.cold ALIGN(0x10000) : {
    *libstdc++.a:cp-demangle.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2*.o(.text .text.*)
    *libhost_user32.a:*(.text .text._ZN4host* .text._ZZN4host* .text._ZN12_GLOBAL__N_1* .text._ZZN12_GLOBAL__N_1* .text._ZL* .text.[A-Z]*)
    *libhost_kernel32_console.a:con_message.cpp.o(.text .text._ZN4host* .text._ZZN4host* .text._ZN12_GLOBAL__N_1* .text._ZZN12_GLOBAL__N_1* .text._ZL* .text.[A-Z]*)
  }
}
INSERT AFTER .fini;

SECTIONS
{
  .rodata.cold ALIGN(0x10000) : {
    *(.rodata.zelk_resource_data)
    *libhost_kernel32_console.a:con_sysmessages.cpp.o(.rodata .rodata.*)
  }
}
INSERT AFTER .rodata;

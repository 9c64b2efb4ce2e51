/* Added to the linker's default script for the launcher (see CMakeLists.txt).

   The kernel maps a program's file pages 64 KiB at a time around each page
   that a run touches, so whatever shares such a window with code that runs
   is resident as well. Code and data that not every run needs are therefore
   kept apart, each group starting on a 64 KiB boundary (the segments are
   aligned to 64 KiB too, so that the file's boundaries are the memory's):

   - the shell's freedesktop.org lookup, which only opening a document runs;
   - FormatMessageW, the string-resource loader, the C++ runtime's demangler
     (for terminate's message) and unwinder (for a thrown exception), which
     only failures reach;
   - the string resources and the system messages, read to report a failure
     or print the usage text.

   Of the host's objects only the functions of their own namespaces and
   files are moved, and their API entries: the inline functions of shared
   headers, and the static initialisers, stay with the rest, because the
   copy that the linker keeps may be the one that every run calls. */

SECTIONS
{
  .text.shell ALIGN(0x10000) : {
    *libhost_shell32.a:*(.text._ZN4host3xdg* .text._ZNK4host3xdg* .text._ZZN4host3xdg* .text._ZZNK4host3xdg*)
    *libhost_shell32.a:*(.text._ZN12_GLOBAL__N_1* .text._ZZN12_GLOBAL__N_1* .text._ZL* .text._Z15ShellExecuteExW*)
  }
  .text.cold ALIGN(0x10000) : {
    *libstdc++.a:cp-demangle.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2*.o(.text .text.*)
    *libhost_user32.a:*(.text._ZN4host4rsrc* .text._ZNK4host4rsrc* .text._ZZN4host4rsrc* .text._Z11LoadStringW*)
    *libhost_kernel32_console.a:con_message.cpp.o(.text._ZN12_GLOBAL__N_1* .text._ZZN12_GLOBAL__N_1* .text._ZL*)
    *libhost_kernel32_console.a:con_message.cpp.o(.text._Z14FormatMessageW* .text._Z10LocalAlloc*)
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

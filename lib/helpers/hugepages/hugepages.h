// hugepages: a process's heap on transparent huge pages.
//
// Where the system hands out huge pages only to memory that asks for them ("madvise" in
// /sys/kernel/mm/transparent_hugepage/enabled), glibc's malloc asks only when its tunable
// glibc.malloc.hugetlb=1 was in GLIBC_TUNABLES at start. A process that builds large tables at once
// (an event of 100,000 participants is some hundred megabytes) otherwise meets one page fault per
// 4 kB, which on a virtual machine costs more than filling the tables.
//
//   int main(int argc, char** argv) {
//     lib::helpers::hugepages::RestartWithHugePageHeap(argv);   // first, before any thread starts
//     ...
#pragma once

namespace lib::helpers::hugepages {

// Runs the program again (exec of exe with argv, the same process) with glibc.malloc.hugetlb=1 added to
// GLIBC_TUNABLES, when the system leaves huge pages to madvise and the variable does not hold the
// tunable yet. The file exe links to is run, so the process keeps the program's name. Returns when no
// restart is needed, or when the exec failed (the process goes on as is).
void RestartWithHugePageHeap(char** argv, const char* exe = "/proc/self/exe");

// Returns true when the system's transparent huge pages are set to "madvise".
bool HugePagesOnRequest();

}  // namespace lib::helpers::hugepages

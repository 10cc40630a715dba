/* Prints "pid threads handles" for each running process whose image name is the argument, as
   Windows (or Wine) counts them: its threads, and the handles it holds open now. The soak builds
   it with mingw-w64 to watch Dorivo.exe under Wine, where the Linux view of the process shows
   Wine's threads and descriptors rather than the program's. (The HandleCount of the process list
   is no help there: Wine gives the size its handle table has grown to, which never shrinks.) */
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define STATUS_INFO_LENGTH_MISMATCH_ ((NTSTATUS)0xC0000004L)
#define SYSTEM_EXTENDED_HANDLE_INFORMATION_ 64

typedef struct {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
} HandleEntry;

typedef struct {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry handles[1];
} HandleList;

/* The system's answer to `kind`, in a buffer grown until it fits; NULL when it fails. */
static void* query(int kind) {
  ULONG size = 1 << 18;
  void* buffer = NULL;
  for (;;) {
    void* grown = realloc(buffer, size);
    if (!grown) break;
    buffer = grown;
    NTSTATUS status = NtQuerySystemInformation((SYSTEM_INFORMATION_CLASS)kind, buffer, size, NULL);
    if (status == 0) return buffer;
    if (status != STATUS_INFO_LENGTH_MISMATCH_) {
      fwprintf(stderr, L"NtQuerySystemInformation(%d): 0x%lx\n", kind, (unsigned long)status);
      break;
    }
    size *= 2;  /* the list grew meanwhile */
  }
  free(buffer);
  return NULL;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fwprintf(stderr, L"usage: process_usage IMAGE_NAME\n");
    return 2;
  }
  const size_t nameLength = wcslen(argv[1]);
  void* processes = query(SystemProcessInformation);
  HandleList* handles = query(SYSTEM_EXTENDED_HANDLE_INFORMATION_);
  if (!processes || !handles) return 1;
  const SYSTEM_PROCESS_INFORMATION* process = processes;
  for (;;) {
    const UNICODE_STRING* name = &process->ImageName;
    if (name->Buffer && name->Length / sizeof(wchar_t) == nameLength &&
        _wcsnicmp(name->Buffer, argv[1], nameLength) == 0) {
      const ULONG_PTR id = (ULONG_PTR)process->UniqueProcessId;
      unsigned long open = 0;
      for (ULONG_PTR i = 0; i < handles->count; ++i) {
        if (handles->handles[i].processId == id) ++open;
      }
      printf("%lu %lu %lu\n", (unsigned long)id, (unsigned long)process->NumberOfThreads, open);
    }
    if (process->NextEntryOffset == 0) break;
    process = (const SYSTEM_PROCESS_INFORMATION*)((const char*)process + process->NextEntryOffset);
  }
  free(handles);
  free(processes);
  return 0;
}

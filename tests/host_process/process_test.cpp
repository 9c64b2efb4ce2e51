// Process handles: running, waiting, exit codes, termination, attribute lists.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using proc_test::SavedVariable;

// Checks the process calls on live children and on handles that are bogus or of the wrong kind,
// and the life of an attribute list from the size query to its use in process creation. The
// Running tests share a fixture that starts a sleeping probe and ends it afterwards; its terminate
// call may fail because the test has already killed the probe, and that is ignored. The
// AttributeList tests build their lists in plain byte buffers and hand them to start_probe through
// a STARTUPINFOEXW.
class Running : public ::testing::Test {
 protected:
  SavedVariable report{"PROBE_REPORT", nullptr};
  SavedVariable action{"PROBE_DO", "sleep"};
  PROCESS_INFORMATION pi = {};
  void SetUp() override { ASSERT_TRUE(proc_test::start_probe({}, &pi)) << GetLastError(); }
  void TearDown() override {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

TEST_F(Running, StillActiveUntilTerminated) {
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30), WAIT_TIMEOUT);

  // A POSIX exit status keeps 8 bits, which would turn 4242 into 146. The full value must
  // therefore be remembered from this call and not be taken from the status.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 4242));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 4242u);
  // Asking again gives the same answer.
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 4242u);

  // An ended process cannot be ended again: the call fails, and a new code does not replace the
  // old one.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Running, IdsAndInformation) {
  EXPECT_NE(pi.dwProcessId, 0u);
  // On Linux the first thread of a process has the process id as its thread id.
  EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  EXPECT_NE(pi.dwProcessId, GetCurrentProcessId());
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
}

TEST_F(Running, ExitCodeSurvivesTheThreadHandle) {
  CloseHandle(pi.hThread);
  // Keeps TearDown from closing the same handle value a second time.
  pi.hThread = nullptr;
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 7u);
}

TEST(ProcessHandles, InvalidHandles) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  DWORD code;
  EXPECT_FALSE(GetExitCodeProcess(bogus, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TerminateProcess(bogus, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcessId(bogus), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A job handle is valid but of the wrong kind, and gives the same error as a number that never
  // was a handle.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  EXPECT_EQ(WaitForSingleObject(job, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetExitCodeProcess(job, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(job);
}

TEST(AttributeList, SizeQueryAndUse) {
  SIZE_T size = 0;
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, 0u);
  ASSERT_LE(size, 1024u);  // the launcher's fixed buffer holds one attribute
  // Kept as the exact need of a one-attribute list: it sizes the buffer below, and a list for two
  // must need more.
  SIZE_T one = size;
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 2, 0, &size));
  EXPECT_GT(size, one);

  std::vector<unsigned char> buffer(one);
  auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  // One byte short: the call fails and writes the needed size back, so the calls after it start
  // with size equal to one again.
  size = one - 1;
  EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, one);
  EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 1, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));

  USHORT machine = IMAGE_FILE_MACHINE_ARM64;
  DWORD other = 0;
  // Three rules are tried on the list: an attribute other than the machine type is not supported,
  // the machine's size must be exactly the 2 bytes of a USHORT, and it can be set once only.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x00020000, &other, sizeof other, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, 2, nullptr, nullptr));
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DeleteProcThreadAttributeList(list);
  // The buffer still exists, so the pointer is good; what is refused is a list that no longer
  // counts as initialized.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A list that was deleted (or never made) is refused by process creation.
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(proc_test::start_probe({}, &pi, EXTENDED_STARTUPINFO_PRESENT, FALSE, nullptr, &si.StartupInfo));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(AttributeList, ListWithoutMachineStartsNormally) {
  SavedVariable report("PROBE_REPORT", nullptr);
  SavedVariable action("PROBE_DO", "exit:5");
  SIZE_T size = 1024;
  std::vector<unsigned char> buffer(size);
  auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  STARTUPINFOEXW si = {};
  // Must be the size of the extended structure. With that of STARTUPINFOW the extended flag is
  // refused, as UnsupportedRequests shows.
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(proc_test::start_probe({}, &pi, EXTENDED_STARTUPINFO_PRESENT, FALSE, nullptr, &si.StartupInfo));
  EXPECT_EQ(proc_test::wait_exit_code(pi.hProcess), 5u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

}  // namespace

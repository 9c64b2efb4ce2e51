/*
 * opla: start a program, or open a document with the program that the
 * desktop associates with it.
 *
 *   opla [options] program_filename [...]
 *   opla [options] document_filename
 *
 * Everything after the program name is handed on unchanged; with /wait (or
 * /exec) the launcher waits inside a job object and ends with the program's
 * exit code.
 */

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <zelk/debug.h>

ZELK_DEFAULT_DEBUG_CHANNEL(opla);

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define MSG_USAGE 101
#define MSG_LAUNCH_FAILED 103
#define MSG_UNIX_PATH_FAILED 104

/* The launch request: parsing fills it, launching reads it. Nothing it
 * points to is ever freed; the process's end releases it all. */
static struct
{
    SHELLEXECUTEINFOW sei;
    WCHAR *title;
    DWORD creation_flags;
    USHORT machine;
    BOOL cp_inherit;
} opts;

/* Writes text to the standard output: UTF-16 on a console, bytes of the
 * OEM code page on anything else. One write per text, never split. */
static void output(const WCHAR *message)
{
    DWORD count;
    DWORD len;
    char *mesA;
    int wlen = wcslen(message);

    if (!wlen) return;

    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, NULL))
        return;

    /* Redirected: the console write fails, so convert for a file or pipe.
     * Only what was converted goes out: a conversion that fails (for want of
     * memory) drops the text, as a failed allocation does. */
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, NULL, 0, NULL, NULL);
    if (!len) return;
    mesA = (char *)malloc(len);
    if (!mesA) return;
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, NULL, NULL);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, NULL);
    free(mesA);
}

[[noreturn]] static void fatal_string(int which)
{
    WCHAR msg[2048];

    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, ARRAY_SIZE(msg)))
    {
        ERR("LoadString failed, error %ld\n", (long)GetLastError());
        msg[0] = 0;
    }
    output(msg);
    ExitProcess(1);
}

[[noreturn]] static void usage(void)
{
    fatal_string(MSG_USAGE);
}

[[noreturn]] static void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename)
{
    DWORD_PTR args[1];
    LPWSTR lpMsgBuf;
    DWORD status;

    output(msg);
    output(u": ");
    args[0] = (DWORD_PTR)filename;
    status = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                            FORMAT_MESSAGE_ARGUMENT_ARRAY,
                            NULL, error_code, 0, (LPWSTR)&lpMsgBuf, 0,
                            reinterpret_cast<va_list *>(args));
    if (!status)
    {
        ERR("FormatMessage failed\n");
        ExitProcess(1);
    }
    output(lpMsgBuf);
    LocalFree(lpMsgBuf);
    output(u"\n");
    ExitProcess(1);
}

[[noreturn]] static void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[2048];

    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, ARRAY_SIZE(msg)))
    {
        ERR("LoadString failed, error %ld\n", (long)GetLastError());
        msg[0] = 0;
    }
    fatal_error(msg, error_code, filename);
}

/* Quotes every argument so that the standard splitting of the result gives
 * the same arguments back. */
static WCHAR *build_command_line(WCHAR **wargv)
{
    size_t len;
    WCHAR **arg, *ret, *p;

    /* Every character doubled at worst, two quotes and a separator each,
     * and the terminator. */
    len = 1;
    for (arg = wargv; *arg; arg++)
        len += 2 * wcslen(*arg) + 3;

    if (!(ret = (WCHAR *)malloc(len * sizeof(WCHAR))))
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++)
    {
        BOOL has_space, has_quote;
        const WCHAR *a;
        int bcount;

        has_space = !**arg || wcschr(*arg, ' ') || wcschr(*arg, '\t');
        has_quote = !has_space && wcschr(*arg, '"');

        if (has_space) *p++ = '"';

        if (has_space || has_quote)
        {
            bcount = 0;
            for (a = *arg; *a; a++)
            {
                if (*a == '\\')
                {
                    *p++ = '\\';
                    bcount++;
                }
                else if (*a == '"')
                {
                    /* The backslashes in front of a quote are doubled, and
                     * one more escapes the quote itself. */
                    int j;
                    for (j = 0; j < bcount + 1; j++) *p++ = '\\';
                    *p++ = '"';
                    bcount = 0;
                }
                else
                {
                    *p++ = *a;
                    bcount = 0;
                }
            }
            if (has_space)
            {
                /* A run in front of the closing quote must not escape it. */
                int j;
                for (j = 0; j < bcount; j++) *p++ = '\\';
                *p++ = '"';
            }
        }
        else
        {
            wcscpy(p, *arg);
            p += wcslen(*arg);
        }
        *p++ = ' ';
    }
    if (p > ret) p--;
    *p = 0;
    return ret;
}

static WCHAR *parse_title(const WCHAR *arg)
{
    /* The first character is a quote, so there is always room for the
     * terminator. */
    WCHAR *title = (WCHAR *)malloc(wcslen(arg) * sizeof(WCHAR));
    WCHAR *p;

    if (!title) fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, arg);
    for (p = title; *arg; arg++)
        if (*arg != '"') *p++ = *arg;
    *p = 0;
    return title;
}

/* A directory given as "dir" loses exactly its two surrounding quotes. */
static const WCHAR *parse_directory(const WCHAR *dir)
{
    size_t len = wcslen(dir);
    WCHAR *copy;

    if (dir[0] != '"' || len < 2 || dir[len - 1] != '"')
        return dir;
    if (!(copy = _wcsdup(dir)))
        fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, dir);
    copy[len - 1] = 0;
    return copy + 1;
}

static BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

static BOOL is_option_with_arg(WCHAR **argv, int *pos, const WCHAR *opt)
{
    if (!is_option(argv[*pos], opt)) return FALSE;

    /* Whatever follows is the option's argument, an option included. */
    (*pos)++;
    if (argv[*pos]) return TRUE;

    ERR("missing argument for %s\n", debugstr_w(opt));
    usage();
}

/* Looks for a program the way the command interpreter does: a bare name in
 * the current directory and along PATH, a name with a path in its own
 * directory only, each directory with the extensions of PATHEXT. */
static BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    WCHAR pathtosearch[8192], pathext[8192], stemofsearch[MAX_PATH];
    WCHAR temp[MAX_PATH], thisDir[MAX_PATH];
    WIN32_FIND_DATAW finddata;
    BOOL extensionsupplied = FALSE;
    BOOL inside_quotes;
    BOOL found = FALSE;
    DWORD len;
    WCHAR *pathposn, *pos, *lastSlash;
    const WCHAR *thisExt, *nextExt;
    HANDLE h;

    if (!wcspbrk(firstParam, u"/\\:"))
    {
        /* The current directory comes before PATH. */
        wcscpy(pathtosearch, u".;");
        len = GetEnvironmentVariableW(u"PATH", pathtosearch + 2, ARRAY_SIZE(pathtosearch) - 2);
        if (!len || len >= ARRAY_SIZE(pathtosearch) - 2)
            wcscpy(pathtosearch, u".");
        if (wcschr(firstParam, '.')) extensionsupplied = TRUE;
        if (wcslen(firstParam) >= MAX_PATH) return FALSE;
        wcscpy(stemofsearch, firstParam);
    }
    else
    {
        /* Without a full path there is no directory to search. */
        len = GetFullPathNameW(firstParam, ARRAY_SIZE(pathtosearch), pathtosearch, NULL);
        if (!len || len >= ARRAY_SIZE(pathtosearch)) return FALSE;
        if (!(lastSlash = wcsrchr(pathtosearch, '\\'))) return FALSE;
        if (wcschr(lastSlash, '.')) extensionsupplied = TRUE;
        if (wcslen(lastSlash + 1) >= MAX_PATH) return FALSE;
        wcscpy(stemofsearch, lastSlash + 1);
        *(lastSlash + 1) = 0;
    }

    len = GetEnvironmentVariableW(u"PATHEXT", pathext, ARRAY_SIZE(pathext));
    if (!len || len >= ARRAY_SIZE(pathext))
        wcscpy(pathext, u".bat;.com;.cmd;.exe");

    if (__zelk_dbg_class_enabled(__zelk_dbch___default, __ZELK_DBCL_TRACE))
    {
        /* The stem is rendered before the list. */
        const char *stem = debugstr_w(stemofsearch);
        TRACE("Searching in '%s' for '%s'\n", debugstr_w(pathtosearch), stem);
    }

    /* No file has the empty name. Walked, its empty stem with the empty
     * element of PATHEXT would make each directory itself a candidate. */
    if (!firstParam[0]) return FALSE;

    pathposn = pathtosearch;
    while (!found && pathposn)
    {
        size_t length, stemlen;

        memset(thisDir, 0, sizeof(thisDir));

        /* A ';' inside double quotes belongs to the directory's name. */
        pos = pathposn;
        inside_quotes = FALSE;
        while (*pos && (*pos != ';' || inside_quotes))
        {
            if (*pos == '"') inside_quotes = !inside_quotes;
            pos++;
        }
        length = pos - pathposn;
        WCHAR *element = pathposn;
        pathposn = *pos ? pos + 1 : NULL;

        /* An element that cannot be held whole is passed over, never cut. */
        if (length >= MAX_PATH) continue;
        memcpy(thisDir, element, length * sizeof(WCHAR));
        thisDir[length] = 0;

        if (length && thisDir[length - 1] == '"') thisDir[length - 1] = 0;
        wcscpy(temp, thisDir[0] == '"' ? thisDir + 1 : thisDir);

        len = GetFullPathNameW(temp, MAX_PATH, thisDir, NULL);
        if (!len || len >= MAX_PATH) continue;

        len = wcslen(thisDir);
        if (!len || thisDir[len - 1] != '\\')
        {
            if (len + 1 >= MAX_PATH) continue;
            thisDir[len++] = '\\';
            thisDir[len] = 0;
        }

        /* A candidate that would not fit is not tried at all. */
        stemlen = wcslen(stemofsearch);
        if (len + stemlen >= MAX_PATH) continue;
        wcscpy(thisDir + len, stemofsearch);
        len += stemlen;
        pos = &thisDir[len];

        if (extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
        {
            found = TRUE;
            break;
        }

        /* One look at the directory tells whether any extension can match. */
        if (len + 2 >= MAX_PATH) continue;
        wcscpy(pos, u".*");
        h = FindFirstFileW(thisDir, &finddata);
        if (h == INVALID_HANDLE_VALUE) continue;
        FindClose(h);

        thisExt = pathext;
        while (thisExt)
        {
            size_t extlen;

            nextExt = wcschr(thisExt, ';');
            extlen = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
            if (len + extlen < MAX_PATH)
            {
                memcpy(pos, thisExt, extlen * sizeof(WCHAR));
                pos[extlen] = 0;
                if (GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
                {
                    found = TRUE;
                    break;
                }
            }
            thisExt = nextExt ? nextExt + 1 : NULL;
        }
    }

    if (!found) return FALSE;

    if (!(*full_path = _wcsdup(thisDir)))
        fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, firstParam);
    return TRUE;
}

/* The DOS path of a Unix file, through the host's namespace for Unix files. */
static WCHAR *get_dos_filename(const WCHAR *unix_file)
{
    static const WCHAR unix_prefix[] = u"\\\\?\\unix";
    WCHAR *path, *bigger;
    DWORD size, len;
    HANDLE handle;

    size = wcslen(unix_file) + 9;
    if (!(path = (WCHAR *)malloc(size * sizeof(WCHAR))))
        fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, unix_file);
    wcscpy(path, unix_prefix);
    wcscat(path, unix_file);

    handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        fatal_string(MSG_UNIX_PATH_FAILED);

    len = GetFinalPathNameByHandleW(handle, path, size, 0);
    if (len > size)
    {
        /* A link can lead to a longer real path than its own name: ask
         * again with the room the call asked for, else the untrimmed name
         * would leave the program without a usable folder. */
        if ((bigger = (WCHAR *)malloc(len * sizeof(WCHAR))))
        {
            DWORD again = GetFinalPathNameByHandleW(handle, bigger, len, 0);
            if (again && again < len)
            {
                path = bigger;
                size = len;
                len = again;
            }
        }
    }
    CloseHandle(handle);

    /* \\?\C:\dir\file becomes C:\dir\file; anything without a drive letter,
     * or a failed call, keeps the block as it is. */
    if (len >= 7 && len <= size && path[5] == ':')
        return path + 4;
    return path;
}

static WCHAR *get_parent_dir(const WCHAR *path)
{
    const WCHAR *last_slash = wcsrchr(path, '\\');
    int len = last_slash ? (int)(last_slash - path) + 1 : 1;
    WCHAR *result = (WCHAR *)malloc(len * sizeof(WCHAR));

    if (!result) fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, path);
    memcpy(result, path, (len - 1) * sizeof(WCHAR));
    result[len - 1] = 0;
    return result;
}

static void parse_command_line(int argc, WCHAR *argv[])
{
    const WCHAR *file;
    WCHAR *fullpath;
    BOOL unix_mode = FALSE;
    BOOL progid_open = FALSE;
    int i;

    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    opts.sei.lpVerb = u"open";
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.creation_flags = CREATE_NEW_CONSOLE;
    opts.cp_inherit = FALSE;

    for (i = 1; i < argc; i++)
    {
        WCHAR *arg = argv[i];

        /* The first argument that still carries a quote names the window. */
        if (!opts.title && arg[0] == '"')
        {
            opts.title = parse_title(arg);
            continue;
        }
        if (arg[0] != '/')
            break;

        if (arg[1] == 'd' || arg[1] == 'D')
        {
            const WCHAR *dir;

            if (arg[2])
                dir = arg + 2;
            else if (argv[i + 1])
                dir = argv[++i];
            else
            {
                ERR("you must specify a directory path for the /d option\n");
                usage();
            }
            opts.sei.lpDirectory = parse_directory(dir);
        }
        else if (is_option(arg, u"/b"))
            opts.creation_flags &= ~CREATE_NEW_CONSOLE;
        else if (arg[1] == 'i' || arg[1] == 'I')
            TRACE("/i is ignored\n"); /* The environment is always the caller's. */
        else if (is_option(arg, u"/min"))
            opts.sei.nShow = SW_SHOWMINIMIZED;
        else if (is_option(arg, u"/max"))
            opts.sei.nShow = SW_SHOWMAXIMIZED;
        else if (is_option(arg, u"/low"))
            opts.creation_flags |= IDLE_PRIORITY_CLASS;
        else if (is_option(arg, u"/normal"))
            opts.creation_flags |= NORMAL_PRIORITY_CLASS;
        else if (is_option(arg, u"/high"))
            opts.creation_flags |= HIGH_PRIORITY_CLASS;
        else if (is_option(arg, u"/realtime"))
            opts.creation_flags |= REALTIME_PRIORITY_CLASS;
        else if (is_option(arg, u"/abovenormal"))
            opts.creation_flags |= ABOVE_NORMAL_PRIORITY_CLASS;
        else if (is_option(arg, u"/belownormal"))
            opts.creation_flags |= BELOW_NORMAL_PRIORITY_CLASS;
        else if (is_option(arg, u"/separate"))
            opts.creation_flags |= CREATE_SEPARATE_WOW_VDM;
        else if (is_option(arg, u"/shared"))
            opts.creation_flags |= CREATE_SHARED_WOW_VDM;
        else if (is_option(arg, u"/w") || is_option(arg, u"/wait"))
            opts.sei.fMask |= SEE_MASK_NOCLOSEPROCESS;
        else if (is_option(arg, u"/?"))
            usage();
        else if (is_option_with_arg(argv, &i, u"/node"))
            TRACE("/node is ignored\n");
        else if (is_option_with_arg(argv, &i, u"/affinity"))
            TRACE("/affinity is ignored\n");
        else if (is_option_with_arg(argv, &i, u"/machine"))
        {
            if (is_option(argv[i], u"x86"))
                opts.machine = IMAGE_FILE_MACHINE_I386;
            else if (is_option(argv[i], u"amd64"))
                opts.machine = IMAGE_FILE_MACHINE_AMD64;
            else if (is_option(argv[i], u"arm"))
                opts.machine = IMAGE_FILE_MACHINE_ARMNT;
            else if (is_option(argv[i], u"arm64"))
                opts.machine = IMAGE_FILE_MACHINE_ARM64;
            else
                usage();
        }
        else if (is_option_with_arg(argv, &i, u"/unix"))
        {
            unix_mode = TRUE;
            break;
        }
        else if (is_option(arg, u"/exec"))
        {
            /* The environment's own programs start their children this way:
             * the caller's handles, no console of its own, and a wait. */
            opts.creation_flags = 0;
            opts.sei.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            opts.cp_inherit = TRUE;
            i++;
            break;
        }
        else if (is_option_with_arg(argv, &i, u"/progIDOpen"))
        {
            opts.sei.lpClass = argv[i++];
            opts.sei.fMask |= SEE_MASK_CLASSNAME;
            progid_open = TRUE;
            if (!argv[i]) usage();
            break;
        }
        else
        {
            ERR("Unknown option '%s'\n", debugstr_w(arg));
            usage();
        }
    }

    if (i == argc)
        file = u"cmd.exe";
    else
        file = argv[i++];

    opts.sei.lpParameters = build_command_line(&argv[i]);

    if ((unix_mode || progid_open) && file[0] == '/')
    {
        /* A Unix file opens the way the desktop opens it: in its own folder,
         * and the shell may show its own messages. */
        opts.sei.lpFile = get_dos_filename(file);
        if (!opts.sei.lpDirectory)
            opts.sei.lpDirectory = get_parent_dir(opts.sei.lpFile);
        opts.sei.fMask &= ~SEE_MASK_FLAG_NO_UI;
    }
    else if (search_path(file, &fullpath))
        opts.sei.lpFile = fullpath;
    else
        opts.sei.lpFile = file;
}

/* The job of the wait step: it ends the program with the launcher, however
 * the launcher ends; whatever the program starts itself is left alone. */
static HANDLE create_wait_job(void)
{
    HANDLE hJob;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;

    hJob = CreateJobObjectA(NULL, NULL);
    memset(&info, 0, sizeof(info));
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &info, sizeof(info));
    return hJob;
}

int wmain(int argc, WCHAR *argv[])
{
    DWORD binary_type;
    DWORD exitcode = 0;
    HANDLE hJob = NULL;

    parse_command_line(argc, argv);

    /* Without its parameter string the program would start with its
     * arguments lost; that is a failure, not a launch. */
    if (!opts.sei.lpParameters)
        fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, opts.sei.lpFile);

    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
    {
        STARTUPINFOEXW si;
        PROCESS_INFORMATION process_information;
        size_t len;
        WCHAR *commandline;

        memset(&si, 0, sizeof(si));
        si.StartupInfo.cb = sizeof(si.StartupInfo);

        len = wcslen(opts.sei.lpFile) + wcslen(opts.sei.lpParameters) + 4;

        /* A program that is waited for is created inside its job, so that
         * it is guarded from its first instruction: no moment is left in
         * which a launcher that is killed leaves it running. */
        if (opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS)
            hJob = create_wait_job();

        if (opts.machine || hJob)
        {
            SIZE_T size = 1024;
            LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)malloc(size);

            if (!list) fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, opts.sei.lpFile);
            InitializeProcThreadAttributeList(list, (opts.machine ? 1 : 0) + (hJob ? 1 : 0), 0, &size);
            if (opts.machine)
                UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &opts.machine,
                                          sizeof(opts.machine), NULL, NULL);
            if (hJob)
                UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &hJob,
                                          sizeof(hJob), NULL, NULL);
            si.StartupInfo.cb = sizeof(si);
            si.lpAttributeList = list;
            opts.creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
        }

        if (!(commandline = (WCHAR *)malloc(len * sizeof(WCHAR))))
            fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, opts.sei.lpFile);
        swprintf(commandline, len, u"\"%s\" %s", opts.sei.lpFile, opts.sei.lpParameters);

        si.StartupInfo.wShowWindow = opts.sei.nShow;
        si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
        si.StartupInfo.lpTitle = opts.title;

        if (!CreateProcessW(opts.sei.lpFile, commandline, NULL, NULL, opts.cp_inherit,
                            opts.creation_flags, NULL, opts.sei.lpDirectory, &si.StartupInfo,
                            &process_information))
            fatal_string_error(MSG_LAUNCH_FAILED, GetLastError(), opts.sei.lpFile);
        opts.sei.hProcess = process_information.hProcess;
    }
    else if (!ShellExecuteExW(&opts.sei))
    {
        /* What the first attempt reported is what a final failure shows. */
        const WCHAR *filename = opts.sei.lpFile;
        DWORD error = (DWORD)(ULONG_PTR)opts.sei.hInstApp;
        DWORD size, filename_len;
        WCHAR *env, *name;
        const WCHAR *start, *end;
        BOOL started = FALSE;
        /* A request that the desktop itself received and declined (the user
         * cancelled it, or it failed or timed out there) is not asked again
         * under other names: the user would be asked again, and a URL with
         * ".COM" appended is another address. */
        BOOL declined = GetLastError() == ERROR_CANCELLED || error == SE_ERR_DDEFAIL ||
                        error == SE_ERR_DDETIMEOUT;

        size = GetEnvironmentVariableW(u"PATHEXT", NULL, 0);
        if (size && !declined)
        {
            if (!(env = (WCHAR *)malloc(size * sizeof(WCHAR))))
                fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, opts.sei.lpFile);
            GetEnvironmentVariableW(u"PATHEXT", env, size);
            env[size - 1] = 0;

            filename_len = wcslen(filename);
            if (!(name = (WCHAR *)malloc((filename_len + size) * sizeof(WCHAR))))
                fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, opts.sei.lpFile);
            opts.sei.lpFile = name;

            /* The shell may know the file only by a name with one of the
             * executable extensions appended. */
            for (start = env; start && !started; start = end ? end + 1 : NULL)
            {
                size_t ext_len;

                end = wcschr(start, ';');
                ext_len = end ? (size_t)(end - start) : wcslen(start);
                if (!ext_len) continue;
                memcpy(name, filename, filename_len * sizeof(WCHAR));
                memcpy(name + filename_len, start, ext_len * sizeof(WCHAR));
                name[filename_len + ext_len] = 0;
                started = ShellExecuteExW(&opts.sei);
            }
        }
        if (!started)
            fatal_string_error(MSG_LAUNCH_FAILED, error, filename);
    }

    if (!(opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS))
        ExitProcess(0);

    /* Ctrl+C is the program's to handle; the launcher stays to report the
     * program's exit code. */
    SetConsoleCtrlHandler(NULL, TRUE);

    /* The shell's application was guarded by the shell from its start; its
     * job is made here, in the order of the wait step. */
    if (!hJob)
        hJob = create_wait_job();

    /* A program made in the job is in it already. The result is not looked
     * at: a program that its job cannot guard runs on all the same, and the
     * host has said why. */
    AssignProcessToJobObject(hJob, opts.sei.hProcess);

    /* A shell that reported success without starting a process leaves
     * nothing to wait for: that is a success. */
    WaitForSingleObject(opts.sei.hProcess, INFINITE);
    GetExitCodeProcess(opts.sei.hProcess, &exitcode);
    ExitProcess(exitcode);
}

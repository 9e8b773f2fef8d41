#include "storevfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Korvane {

namespace {

constexpr int FrameHeaderSize = 24;
// SQLite's own layer writes at most 128 KiB - 1 at a time (it never writes more than a page):
// a larger commit goes out in parts of this size, each write answering for itself.
constexpr size_t MaximumWrite = size_t(64) * 1024;

// The log file: SQLite's own file, in the memory right after this one, and what was gathered.
struct LogFile {
    sqlite3_file base = {};
    sqlite3_file *real = nullptr;
    std::vector<char> gathered;
    sqlite3_int64 start = 0; //!< where gathered begins in the file
    bool lastFrameHeader = false; //!< the last write was the header of a commit's last frame
};

sqlite3_vfs *ownVfs();

LogFile *logFile(sqlite3_file *file)
{
    return reinterpret_cast<LogFile *>(file);
}

sqlite3_file *realFile(sqlite3_file *file)
{
    return logFile(file)->real;
}

int flushGathered(LogFile *file)
{
    file->lastFrameHeader = false;
    int status = SQLITE_OK;
    for (size_t done = 0; done < file->gathered.size() && status == SQLITE_OK; done += MaximumWrite) {
        const size_t size = std::min(MaximumWrite, file->gathered.size() - done);
        status = file->real->pMethods->xWrite(file->real, file->gathered.data() + done, int(size),
                                              file->start + sqlite3_int64(done));
    }
    file->gathered.clear();
    return status;
}

// A frame header names the database's size in pages only on a commit's last frame.
bool endsCommit(const void *header)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(header);
    return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    LogFile *log = logFile(file);
    if (!log->gathered.empty() && offset != log->start + sqlite3_int64(log->gathered.size())) {
        const int status = flushGathered(log);
        if (status != SQLITE_OK)
            return status;
    }
    if (log->gathered.empty())
        log->start = offset;
    const bool lastPage = log->lastFrameHeader && amount != FrameHeaderSize;
    const char *bytes = static_cast<const char *>(data);
    log->gathered.insert(log->gathered.end(), bytes, bytes + amount);
    log->lastFrameHeader = amount == FrameHeaderSize && endsCommit(data);
    if (lastPage || log->gathered.size() >= MaximumWrite)
        return flushGathered(log);
    return SQLITE_OK;
}

// Everything else is SQLite's own, after what was gathered is in the file.
int logClose(sqlite3_file *file)
{
    LogFile *log = logFile(file);
    const int flushed = flushGathered(log);
    sqlite3_file *real = log->real;
    const int closed = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    log->~LogFile();
    return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    const int status = flushGathered(logFile(file));
    return status != SQLITE_OK ? status : realFile(file)->pMethods->xRead(realFile(file), data, amount, offset);
}

int logTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    const int status = flushGathered(logFile(file));
    return status != SQLITE_OK ? status : realFile(file)->pMethods->xTruncate(realFile(file), size);
}

int logSync(sqlite3_file *file, int flags)
{
    const int status = flushGathered(logFile(file));
    return status != SQLITE_OK ? status : realFile(file)->pMethods->xSync(realFile(file), flags);
}

int logFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    const int status = flushGathered(logFile(file));
    return status != SQLITE_OK ? status : realFile(file)->pMethods->xFileSize(realFile(file), size);
}

int logLock(sqlite3_file *file, int level)
{
    return realFile(file)->pMethods->xLock(realFile(file), level);
}

int logUnlock(sqlite3_file *file, int level)
{
    return realFile(file)->pMethods->xUnlock(realFile(file), level);
}

int logCheckReservedLock(sqlite3_file *file, int *out)
{
    return realFile(file)->pMethods->xCheckReservedLock(realFile(file), out);
}

int logFileControl(sqlite3_file *file, int operation, void *argument)
{
    const int status = flushGathered(logFile(file));
    return status != SQLITE_OK ? status : realFile(file)->pMethods->xFileControl(realFile(file), operation, argument);
}

int logSectorSize(sqlite3_file *file)
{
    return realFile(file)->pMethods->xSectorSize(realFile(file));
}

int logDeviceCharacteristics(sqlite3_file *file)
{
    return realFile(file)->pMethods->xDeviceCharacteristics(realFile(file));
}

const sqlite3_io_methods LogMethods = {
    1, // the log file is never shared-memory mapped nor memory-mapped itself
    logClose,
    logRead,
    logWrite,
    logTruncate,
    logSync,
    logFileSize,
    logLock,
    logUnlock,
    logCheckReservedLock,
    logFileControl,
    logSectorSize,
    logDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs *baseVfs()
{
    return static_cast<sqlite3_vfs *>(ownVfs()->pAppData);
}

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *base = baseVfs();
    // The database file and the rest are SQLite's own files, in the memory SQLite gave.
    if (!(flags & SQLITE_OPEN_WAL))
        return base->xOpen(base, name, file, flags, outFlags);
    LogFile *log = new (file) LogFile;
    log->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(LogFile));
    std::memset(log->real, 0, size_t(base->szOsFile));
    const int status = base->xOpen(base, name, log->real, flags, outFlags);
    if (status != SQLITE_OK) {
        // SQLite calls xClose only when pMethods is set: a failed open leaves nothing open.
        if (log->real->pMethods)
            log->real->pMethods->xClose(log->real);
        log->~LogFile();
        return status;
    }
    log->base.pMethods = &LogMethods;
    return SQLITE_OK;
}

// Everything but opening files is the base VFS's.
int vfsDelete(sqlite3_vfs *, const char *name, int syncDirectory)
{
    return baseVfs()->xDelete(baseVfs(), name, syncDirectory);
}

int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return baseVfs()->xAccess(baseVfs(), name, flags, out);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return baseVfs()->xFullPathname(baseVfs(), name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return baseVfs()->xDlOpen(baseVfs(), name);
}

void vfsDlError(sqlite3_vfs *, int size, char *out)
{
    baseVfs()->xDlError(baseVfs(), size, out);
}

void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return baseVfs()->xDlSym(baseVfs(), handle, symbol);
}

void vfsDlClose(sqlite3_vfs *, void *handle)
{
    baseVfs()->xDlClose(baseVfs(), handle);
}

int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return baseVfs()->xRandomness(baseVfs(), size, out);
}

int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return baseVfs()->xSleep(baseVfs(), microseconds);
}

int vfsCurrentTime(sqlite3_vfs *, double *out)
{
    return baseVfs()->xCurrentTime(baseVfs(), out);
}

int vfsLastError(sqlite3_vfs *, int size, char *out)
{
    return baseVfs()->xGetLastError ? baseVfs()->xGetLastError(baseVfs(), size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return baseVfs()->xCurrentTimeInt64(baseVfs(), out);
}

sqlite3_vfs *ownVfs()
{
    // Made and registered once, on first use, from whichever thread gets here first.
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
        sqlite3_vfs own = {};
        own.iVersion = 2;
        own.szOsFile = int(sizeof(LogFile)) + base->szOsFile;
        own.mxPathname = base->mxPathname;
        own.zName = "korvane-store";
        own.pAppData = base;
        own.xOpen = vfsOpen;
        own.xDelete = vfsDelete;
        own.xAccess = vfsAccess;
        own.xFullPathname = vfsFullPathname;
        own.xDlOpen = vfsDlOpen;
        own.xDlError = vfsDlError;
        own.xDlSym = vfsDlSym;
        own.xDlClose = vfsDlClose;
        own.xRandomness = vfsRandomness;
        own.xSleep = vfsSleep;
        own.xCurrentTime = vfsCurrentTime;
        own.xGetLastError = vfsLastError;
        own.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        return own;
    }();
    return &vfs;
}

// Registered once; without it the store opens on SQLite's own layer.
bool isRegistered()
{
    static const bool registered = sqlite3_vfs_register(ownVfs(), 0) == SQLITE_OK;
    return registered;
}

} // namespace

const char *StoreVfs::name()
{
    return isRegistered() ? ownVfs()->zName : nullptr;
}

bool StoreVfs::flush(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || !file
        || file->pMethods != &LogMethods)
        return true;
    return flushGathered(logFile(file)) == SQLITE_OK;
}

} // namespace Korvane

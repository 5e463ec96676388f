#pragma once

namespace zipper {

/// Result of every zip archive operation; the values are part of the contract.
enum class [[nodiscard]] ZipResult : int {
    Ok = 0,
    AlreadyExists = 1,   ///< the writer never appends: the archive path is taken
    CreateFailed = 2,    ///< the archive cannot be created or finished
    OpenFailed = 3,      ///< the archive cannot be opened or is not a zip archive
    ReadFailed = 4,      ///< a file to store cannot be read (or is not a regular file)
    BadEntryName = 5,    ///< empty, escaping, absolute, drive or 256 bytes and longer
    AddFailed = 6,       ///< minizip refused the entry or its data
    EntryReadFailed = 7, ///< an entry's data cannot be read (damaged archive)
    CrcError = 8,        ///< an entry read to its end does not match its CRC
    WriteFailed = 9,     ///< an extracted file cannot be written
    NotOpen = 10,
};

[[nodiscard]] const char* toString(ZipResult result);

} // namespace zipper

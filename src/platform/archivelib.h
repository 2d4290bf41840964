#pragma once
// libarchive, opened on first use like libcurl: only installs read archives, and its dependency
// chain would otherwise be loaded at every start. The Windows and the portable Linux builds link
// it statically, so there the functions are simply taken.

#include <archive.h>
#include <archive_entry.h>

#include "base/error.h"

namespace velk::platform {

// The functions velk calls. read_open_filename takes the system's own path characters: UTF-8
// text on POSIX systems, UTF-16 (archive_read_open_filename_w) on Windows, as
// std::filesystem::path::c_str() gives them.
struct ArchiveApi {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_format_zip_streamable) read_support_format_zip_streamable;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_raw) read_support_format_raw;
  decltype(&::archive_read_support_format_empty) read_support_format_empty;
  decltype(&::archive_read_open) read_open;
  decltype(&::archive_format) format;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
#ifdef _WIN32
  decltype(&::archive_read_open_filename_w) read_open_filename;
#else
  decltype(&::archive_read_open_filename) read_open_filename;
#endif
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
};

// Opens the library once (later calls return the first outcome). Error: "loading LIBRARY: ...".
Result<void> loadArchive();

// The functions, valid after loadArchive() succeeded.
const ArchiveApi& archiveApi();

}  // namespace velk::platform

/*
 * Fills one table of libarchive function pointers for the rest of the program to call through. A
 * static build takes the addresses of the linked functions; other builds open the shared library
 * and look each function up by name. Either way loadArchive() does its work on the first call
 * only, and archiveApi() hands out the same table each time. loadArchive() therefore has to
 * succeed before a pointer from the table is called.
 */
#include "platform/archivelib.h"

#if !defined(_WIN32) && !defined(VELK_STATIC_LIBS)
#include <string>

#include "platform/dynlib.h"
#endif

namespace velk::platform {
namespace {

// Filled once by loadArchive(); only read afterwards.
ArchiveApi api{};

}  // namespace

#if defined(_WIN32) || defined(VELK_STATIC_LIBS)
// Linked statically (Windows and the portable Linux build): the functions are simply taken.
Result<void> loadArchive() {
  static const bool filled = [] {
    // The values are matched to the fields by position, so this list must keep the order of
    // ArchiveApi. Several of the functions share one signature, and swapping two of those would
    // still compile.
    api = ArchiveApi{&::archive_read_new,
                     &::archive_read_free,
                     &::archive_read_support_format_zip_streamable,
                     &::archive_read_support_format_tar,
                     &::archive_read_support_format_raw,
                     &::archive_read_support_format_empty,
                     &::archive_read_open,
                     &::archive_format,
                     &::archive_read_support_filter_gzip,
#ifdef _WIN32
                     &::archive_read_open_filename_w,
#else
                     &::archive_read_open_filename,
#endif
                     &::archive_read_next_header,
                     &::archive_read_data,
                     &::archive_error_string,
                     &::archive_entry_filetype,
                     &::archive_entry_perm,
                     &::archive_entry_pathname,
                     &::archive_entry_hardlink};
    return true;
  }();
  (void)filled;
  return {};
}
#else
#if defined(__APPLE__)
constexpr const char* kArchiveLibrary = "libarchive.13.dylib";
#else
constexpr const char* kArchiveLibrary = "libarchive.so.13";
#endif

Result<void> loadArchive() {
  // The first outcome is kept, failure included: a library that could not be opened is not tried
  // again, and later calls return a copy of the same error.
  static Result<void> loaded = []() -> Result<void> {
    // The DynamicLibrary object ends with this lambda, but it does not close its handle, so the
    // pointers bound below stay valid.
    auto dl = DynamicLibrary::open(kArchiveLibrary);
    if (!dl) return fail(dl.error());
    // The chain stops at the first missing function. The fields after it are still null, so after
    // a failure the table may be half filled and must not be used.
    const bool ok = dl->bind(api.read_new, "archive_read_new") &&
                    dl->bind(api.read_free, "archive_read_free") &&
                    dl->bind(api.read_support_format_zip_streamable, "archive_read_support_format_zip_streamable") &&
                    dl->bind(api.read_support_format_tar, "archive_read_support_format_tar") &&
                    dl->bind(api.read_support_format_raw, "archive_read_support_format_raw") &&
                    dl->bind(api.read_support_format_empty, "archive_read_support_format_empty") &&
                    dl->bind(api.read_open, "archive_read_open") &&
                    dl->bind(api.format, "archive_format") &&
                    dl->bind(api.read_support_filter_gzip, "archive_read_support_filter_gzip") &&
                    dl->bind(api.read_open_filename, "archive_read_open_filename") &&
                    dl->bind(api.read_next_header, "archive_read_next_header") &&
                    dl->bind(api.read_data, "archive_read_data") &&
                    dl->bind(api.error_string, "archive_error_string") &&
                    dl->bind(api.entry_filetype, "archive_entry_filetype") &&
                    dl->bind(api.entry_perm, "archive_entry_perm") &&
                    dl->bind(api.entry_pathname, "archive_entry_pathname") &&
                    dl->bind(api.entry_hardlink, "archive_entry_hardlink");
    if (!ok) return fail(Error(std::string("loading ") + kArchiveLibrary + ": a needed function is missing"));
    return {};
  }();
  return loaded;
}
#endif

// Before a successful load this returns the table all the same, with null pointers in it.
const ArchiveApi& archiveApi() { return api; }

}  // namespace velk::platform

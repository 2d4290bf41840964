#pragma once
// Pulling one program file out of a release asset. An asset is an archive or the program itself,
// told apart by its name; from an archive only the one wanted file is ever written, always to a
// path velk chooses (never to a path recorded inside the archive).

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velk::installer {

// True for names ending in ".zip" or ".tar.gz", compared exactly (".tgz" and ".ZIP" are not).
bool isArchive(std::string_view name);

// Whether an archive entry at `entryPath` is the wanted program: its last path element, or its
// whole path, equals `binaryName` exactly.
bool matchesEntry(std::string_view entryPath, std::string_view binaryName);

// Writes the first regular-file entry that matches `binaryName` to destDir/outputName (outputName
// defaults to binaryName), mode 0755. The file is written beside its final place and renamed over
// it, so a failed extraction never leaves a half-written program or destroys the previous one.
// Dispatches on the archive path: ".zip", ".tar.gz", else "unsupported archive format: PATH".
Result<void> extractArchive(const std::filesystem::path& archive,
                            const std::filesystem::path& destDir, std::string_view binaryName,
                            std::string_view outputName = {});

// Puts `src` at `dst` with mode 0755, replacing what was there: a rename, or a copy beside `dst`
// renamed over it when `src` lies on another file system. Errors: "copying binary: CAUSE",
// "setting executable bit: CAUSE".
Result<void> placeFile(const std::filesystem::path& src, const std::filesystem::path& dst);

// Puts the program of a downloaded asset at destDir/fileName with mode 0755, creating destDir
// first: from an archive (told by `assetName`) the entry matching `binaryName`, else the file
// itself. Errors: "creating bin dir DIR: CAUSE", "extracting archive: CAUSE", those of placeFile.
Result<void> placeProgram(const std::filesystem::path& downloaded, std::string_view assetName,
                          std::string_view binaryName, const std::filesystem::path& destDir,
                          std::string_view fileName);

}  // namespace velk::installer

// The version that a plug-in carries: the build adds it to extramenu.so.0 as an ELF note
// (owner "extramenu", type 1, the version as a NUL-terminated text) in a loaded segment. The
// host reads it from the file as data, without loading the library, so that no code of the
// plug-in runs outside the sandbox; a plug-in built for another processor names its version
// too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host {

// Reads size bytes at offset of a file into out; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

// The version in the note of an ELF file (32 or 64 bits, either byte order) that read gives;
// nullopt when it is no ELF file or has no such note, or the note is malformed. A version is
// 1 to 64 letters, digits and ". + ~ -"; nothing else is passed on.
std::optional<std::string> versionNote(const ReadAt& read);

// The version of the plug-in file at path; throws StartError when the file cannot be read or
// carries no version note.
std::string pluginVersion(const std::string& path);

}  // namespace host

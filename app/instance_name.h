#pragma once
// The instance name that ties one running Dorivo to one data folder ("Dorivo-" + 16 hex digits),
// and the path spellings it is built on. Everything here is pure text handling except
// instanceNameFor, which asks the file system for the folder's final path.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorivo {

// Lexical normal form of a Windows path, as std::filesystem::path::lexically_normal gives it on
// Windows: "/" becomes "\", repeated separators collapse, "." and ".." fold ("..." directly below
// a root disappears), a trailing separator stays. The root ("C:", "\\server", "\\?\C:") is kept.
std::u16string windowsLexicalNormal(std::u16string_view path);

// What the system's full-path resolution does with `path` in the current directory
// `currentDirectory` (itself absolute), followed by windowsLexicalNormal. Used with a stand-in
// current directory so the rules can be checked without Windows.
std::u16string windowsFullPath(std::u16string_view path, std::u16string_view currentDirectory);

// The machine's own absolute, lexically normal spelling of `path` (Windows: GetFullPathNameW and
// windowsLexicalNormal; POSIX: the current directory and std::filesystem's normal form). Gives
// `path` unchanged when the system cannot resolve it.
std::u16string machineFullPath(std::u16string_view path);

// The invariant culture's lowercase mapping; `text` unchanged when the mapping would change the
// length.
std::u16string lowerInvariant(std::u16string_view text);

// FNV-1a, 64 bits, one UTF-16 code unit per step (the whole unit is XORed in).
std::uint64_t fnv1a64(std::u16string_view units);

// "Dorivo-" + the hash of `canonical` as 16 lowercase hexadecimal digits. `canonical` is the
// already lowercased canonical path.
std::u16string instanceNameOfCanonical(std::u16string_view canonical);

// The data folder's canonical spelling before lowercasing: absolute and normal, trailing
// separators dropped, the longest existing prefix replaced by its final path with the missing
// components appended. Falls back to the spelling it has when a step cannot be done.
std::filesystem::path canonicalDataFolder(const std::filesystem::path& dataDir);

// The instance name of a data folder: the same for every spelling of one folder (case, "." and
// "..", trailing separators, links), also before the folder exists. Never fails.
std::u16string instanceNameFor(const std::filesystem::path& dataDir);

}  // namespace dorivo

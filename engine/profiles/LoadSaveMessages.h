// The user texts of failed preset, profile and image loads and saves, and the batch profiler's file list.
#pragma once

#include "engine/foundation/FileHelpers.h"

#include <atomic>
#include <string>
#include <vector>

// The builders are pure and thread-safe. With a non-empty path the text opens with the builder's
// opening line, the path and ".\n\n"; a code without a text adds nothing more.

/// Code of UserFilterParameters::saveToFile.
std::string presetSaveErrorMessage(const std::string &path, int code);
/// Code of UserFilterParameters::loadFromFile.
std::string presetLoadErrorMessage(const std::string &path, int code);
/// Code of the device noise profile's saveToFile.
std::string profileSaveErrorMessage(const std::string &path, int code);
/// Code of the device noise profile's loadFromFile.
std::string profileLoadErrorMessage(const std::string &path, int code);
/// An image loader status; code 0 has a text only with a (possibly empty) `problemText`.
std::string imageLoadErrorMessage(const std::string &path, int code, const char *problemText);

/// Appends the TIFF, JPEG and PNG files of `folder` (and its sub-folders with `recurse`) to `result`
/// and sorts the whole list in ascending byte order. The folder may be anyone's: links to folders
/// outside it are not entered, and the walk is bounded and ends early when `stop` (may be null) is set.
ListingEnd listImageFiles(std::vector<std::string> &result, const std::string &folder, bool recurse,
                          const std::atomic<bool> *stop = nullptr);

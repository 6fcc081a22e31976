// zi-testhost: the stand-in image editor that loads a filter plug-in and drives its selectors.
#pragma once

#include "platform/photoshop/FilterInterface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// The command line of one zi-testhost process.
struct TestHostOptions {
  std::string plugin;
  std::string input;
  std::string output;
  std::string mask;
  bool haveFilterRect = false;
  int32_t filterLeft = 0, filterTop = 0, filterRight = 0, filterBottom = 0;
  bool noTransparency = false;
  uint32_t hostSig = 0;
  bool noBigDoc = false;
  bool dialog = false;
  bool about = false;
  /// Sets ZI_TEST_AUTO_ANSWER=1: the plug-in answers its boxes and dialogs and prints their lines.
  bool autoAnswer = false;
  /// Sets ZI_EDITOR_SCRIPT: the editor window runs these steps (a test switch of the plug-in); needs
  /// `dialog`. An empty script leaves the window its automatic default end.
  std::string dialogScript;
  bool haveDialogScript = false;
  /// -h, --help: print the usage and exit 0.
  bool help = false;
  /// Asks the plug-in to print a line at its first-call set-up (a test switch of the plug-in).
  bool reportSetUp = false;
  int32_t repeat = 1;
  bool haveExif = false;
  std::vector<uint8_t> exif;
  bool haveXmp = false;
  std::string xmp;
  int32_t hostVersion = 13;
  bool noPropertySuite = false;
  bool noHandleSuite = false;
  bool noBasicSuite = false;
  int64_t maxSpace = 1000000000;
  int64_t hostBlockLimit = -1;
  int32_t refuseData = 0;
  std::string home;
  std::string portable;
  std::vector<std::pair<std::string, std::string>> settings;
  /// When set, exactly these selectors are called once each (no tile loop).
  std::vector<int32_t> selectors;
  /// From this advanceState call on (1-based; 0 never) the host answers 0 with null buffers.
  int32_t nullData = 0;
  /// Writes the built-in sample (and PATH.exif, PATH.patches) instead of running.
  std::string makeSample;
  /// The sample's size: the full layout's 1600 x 1200, or its top-left part for shorter runs.
  int32_t sampleWidth = 1600;
  int32_t sampleHeight = 1200;
  /// A patches file: the noise of each listed patch before and after the run.
  std::string noisePatches;
  /// A TIFF of the image's layout: the largest sample difference of the result to it.
  std::string compare;
  /// In-process runs: the entry to call instead of loading `plugin`.
  PluginMainFn entry = nullptr;
  /// When set, every printed line is also appended here.
  std::string *transcript = nullptr;
  /// In-process runs: lines go to the transcript only.
  bool quiet = false;
  /// In-process runs: called at every advanceState with its 1-based number, before it answers.
  void (*onAdvance)(int32_t call) = nullptr;
};

/// The usage text: one line per option.
std::string testHostUsage();

/// Parses the arguments after the program name; false with a one-line `error` on bad usage.
bool parseTestHostArgs(const std::vector<std::string> &args, TestHostOptions &options, std::string &error);

/// Runs the host; prints one `key: value` line per event. Exit status: 0 when every selector
/// returned 0, 1 when one did not, 2 for bad usage, unsupported files or a plug-in that will not load.
int runTestHost(const TestHostOptions &options);

/// A small little-endian EXIF block with Make, Model, ISO and exposure time from "make=..,iso=.." text.
bool buildExifFromTags(const std::string &tags, std::vector<uint8_t> &block, std::string &error);

/// The raw EXIF block of a file: a JPEG's APP1 "Exif\0\0" payload, else the file's bytes as they are.
bool loadExifFile(const std::string &path, std::vector<uint8_t> &block, std::string &error);

/// An XMP packet that states the ISO speed.
std::string xmpWithIso(int32_t iso);

/// The built-in synthetic sample: 1600 x 1200 16-bit RGB, flat grey and coloured patches, ramps
/// and a textured band, seeded noise growing with brightness. Writes PATH (TIFF), PATH.exif (make,
/// model, ISO 1600, exposure) and PATH.patches (one "left top width height" line per flat patch).
/// A smaller `width` x `height` (from 200 x 400) keeps the top-left part of the layout.
bool writeSampleFiles(const std::string &path, std::string &error, int32_t width = 1600, int32_t height = 1200);

/// Flat patches of a patches file.
struct NoisePatch {
  int32_t left, top, width, height;
};
bool readNoisePatches(const std::string &path, std::vector<NoisePatch> &patches, std::string &error);

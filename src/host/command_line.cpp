/*
 * Answers help and version requests on standard output without a window. A plain scan of argv
 * decides first, so a normal start creates no Qt object here. When the scan matches, a temporary
 * core application and a parser are built, the help or version text goes through print, and the
 * resulting status is handed back for the program to exit with.
 */
#include "host/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <string_view>

namespace sigilmark::host {

namespace {

#ifndef SIGILMARK_VERSION
#error "SIGILMARK_VERSION is set by src/host/CMakeLists.txt"
#endif

constexpr int kAnswered = 0;
// Returned when the text did not reach standard output in full, for example when it is redirected
// to a full disk.
constexpr int kCannotWrite = 1;

constexpr const char* kAbout =
    "Opens a SigilmarkFile proof package (.dvnproof) in a window: unlock it with\n"
    "the key its sender passed on, see whether its media matches its signed\n"
    "record (File, Signature, and on request the Polygon date stamp), look at or\n"
    "play the media and save it byte for byte.";

// Starts with a newline because it is joined directly to the end of the parser's help text.
constexpr const char* kAfterOptions =
    "\n"
    "A package named on the command line is opened before the window shows; its\n"
    "unlock-key note is not read. The standard Qt options (-platform, -style,\n"
    "-reverse and the others) are accepted as well.\n"
    "\n"
    "Exit status:\n"
    "  0    the window was closed (or help or version printed)\n"
    "  1    the window could not be made: no display, a platform plug-in or a\n"
    "       font missing (the crypto library and its self-checks load at the\n"
    "       first unlock; a failure there is shown as that unlock's failure)\n"
    "\n"
    "Files and environment:\n"
    "  TMPDIR  decrypted media is kept in private folders (mode 0700) named\n"
    "          sigilmark_viewer_* under TMPDIR (/tmp when unset); folders left by\n"
    "          a run that was killed are removed when the next run starts\n"
    "  SIGILMARK_POLYGON_RPC\n"
    "          the date-stamp endpoints, comma-separated\n"
    "\n"
    "Example:\n"
    "  SigilmarkFileViewer ~/Downloads/photo.dvnproof\n"
    "\n"
    "Manual page: man SigilmarkFileViewer\n";

// Compares whole arguments from index 1, past the program name, and stops at the first match or at
// "--". So "photo.dvnproof --help" gives true, while "-- --help" gives false and leaves --help as
// an ordinary argument; a joined form such as -hv does not match.
bool asksForInformation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      return false;
    }
    if (arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version") {
      return true;
    }
  }
  return false;
}

// The flush is part of the check: a short text may still sit in the stdio buffer after a full
// fwrite, and a failed write to the device then shows only in fflush.
int print(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                   stdout) == static_cast<std::size_t>(bytes.size());
  return written && std::fflush(stdout) == 0 ? kAnswered : kCannotWrite;
}

}  // namespace

std::optional<int> answerInformationOptions(int argc, char** argv) {
  if (!asksForInformation(argc, argv)) {
    return std::nullopt;
  }
  // A core application only: it needs no display. It is gone again before
  // the caller could make the window's application.
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("SigilmarkFileViewer"));
  QCoreApplication::setApplicationVersion(QStringLiteral(SIGILMARK_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kAbout));
  parser.addPositionalArgument(QStringLiteral("PACKAGE"),
                               QStringLiteral("the proof package to open (optional)"),
                               QStringLiteral("[PACKAGE.dvnproof]"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Print this help and exit."));
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Print the version and licence and exit."));
  parser.addOption(help);
  parser.addOption(version);
  // The toolkit's own options (-platform xcb) are unknown here; they do not
  // stop the answer.
  static_cast<void>(parser.parse(QCoreApplication::arguments()));

  // Help is tested first, so it wins when both options are given; otherwise the version text is
  // printed without another test, since the scan has already found a request.
  if (parser.isSet(help)) {
    return print(parser.helpText() + QString::fromUtf8(kAfterOptions));
  }
  return print(QStringLiteral(
      "SigilmarkFileViewer (SigilmarkFile Viewer) " SIGILMARK_VERSION
      "\n"
      "License Apache-2.0; fonts Inter and Space Mono: SIL Open Font License 1.1\n"));
}

}  // namespace sigilmark::host

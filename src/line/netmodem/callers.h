// The callers a receiver lets in over TLS: CALLERS.DAT in the program directory (or the key
// directory of wirepost-modem). One caller a line: its fingerprint, then an optional name;
// '#' starts a comment; blank lines are ignored. A missing or empty file lets nobody in.
//
//   # people who may leave files here
//   SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4   事務所の PC
//
// A line that cannot be used (control characters, bytes that are not UTF-8, no fingerprint)
// lets nobody in and is reported with its number.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <vector>

#include "line/netmodem/dat_lines.h"

namespace wp {

inline constexpr char kCallersFileName[] = "CALLERS.DAT";
inline constexpr qint64 kMaxCallersBytes = 1 << 20;

struct Caller {
    QString fingerprint;
    QString name;  // may be empty
};

struct CallerList {
    std::vector<Caller> callers;
    std::vector<DatProblem> problems;  // lines not used; or the whole file (line 0)
    bool missing = false;              // there is no file

    // The listed caller of fingerprint; nullptr when it is not listed.
    const Caller* find(QStringView fingerprint) const;
};

CallerList ParseCallers(const QByteArray& text);
CallerList LoadCallers(const QString& path);

}  // namespace wp

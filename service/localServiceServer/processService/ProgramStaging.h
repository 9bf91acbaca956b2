#pragma once

#include "shared/platform/SignatureCheck.h"

#include <QString>

namespace ZKService {

// Where a program that a user downloaded waits to run with administrator rights. A user's file lies where the
// user may change it; root's rights go only to a program that root alone can change. Staging bridges the two: the
// user's file is opened with the user's rights (nobody stages what they cannot read) by a process of its own (it may
// lie on a file system of the user's that never answers: see UserFileReader), copied together with its
// signature file into a folder that root alone can change, and checked there (its hash against the one the
// caller expects, its signature against the publisher's), so that whatever the user does to the original
// afterwards changes nothing. The copy is what runs.
//
// Each user has one folder of root's, 0700, below the service's state folder; each staged program a folder of
// its own in it. Nothing in a user's staging folder was made by anybody but the service: a folder there that is
// not root's alone refuses every staging of that user until the service clears it at its next start.
namespace ProgramStaging {

// A program larger than this is never staged: nothing larger is ever signed.
constexpr qint64 maximumFileSize = SignatureCheck::maximumSignedFileSize;
// A signature file holds a few certificates.
constexpr qint64 maximumSignatureSize = 1024 * 1024;
// Programs one user may have staged at once: an installer and the client's setup program, with room to spare.
constexpr int maximumStagedPerUser = 4;
// The room one user's staged copies may take together, those still being made included. A copy takes the whole
// size of its file (a sparse file's holes become written zeros), so each counts with that size from before its
// first byte is written, and a file that would take the user past this is refused before anything is copied.
constexpr qint64 maximumStagedBytesPerUser = maximumFileSize;

// The folder of every user's staging folder.
QString stagingFolder();
QString userFolder(uint userId);

// Removes what earlier runs of the service left staged; called at the service's start.
void clearStale();

// Stages the user's program and returns the copy's path. expectedHash: the program's SHA-1, SHA-256 or SHA-512
// in hexadecimal. Throws Exceptions::Windows::Elevation, with the reason after "Refusing to start <path> with
// administrator rights: ", when the file cannot be staged or fails a check; nothing is left staged then. The
// hash is taken while the file is copied and compared right after: a copy with another hash is dropped unsynced
// (no copy is ever synced: what a crash leaves, clearStale removes). Blocks while it copies and hashes: never on
// the service's thread.
QString stage(uint userId, const QString& path, const QString& expectedHash);

// Removes a staged copy and its folder, and frees the room it took.
void remove(const QString& stagedProgram);

}

}

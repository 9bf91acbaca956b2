#pragma once

// The exit codes of the client's fatal paths (sysexits.h): the installation or a service it needs is unusable, or
// the client itself failed. Private to the application's files.
constexpr int exitCodeUnavailable = 69;
constexpr int exitCodeSoftware = 70;

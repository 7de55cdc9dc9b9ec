#pragma once

// Every save the processor makes (preset files, preferences) and every render the render tool writes
// goes through here: a file is written under a temporary name beside its target and renamed over it
// when whole, so a failed save reports failure and leaves the old file as it was. A writer that is
// killed leaves its temporary file behind; the next save into that folder removes it.

#include <juce_core/juce_core.h>

#include <string_view>
#include <sys/types.h>

namespace kestrune
{
// A file being written beside its target, under a name no one else gives a file:
// ".<target's name>.kestrune-<process id>-<count>.partial". The writer holds a lock on it (flock) until
// it is renamed into place or removed, so that no other process takes it for a leftover.
class PartialFile
{
  public:
    // Creates the file; isOpen() tells whether that worked.
    explicit PartialFile(const juce::File& target);
    // Removes the file unless it was moved into place.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool isOpen() const { return created && fd >= 0; }
    int descriptor() const { return fd; }
    const juce::File& getFile() const { return file; }

    // Closes the file, renames it over the target and makes the new name durable; false, with the file
    // left for the destructor to remove, when the close or the rename fails.
    bool moveIntoPlace();

  private:
    juce::File target, file;
    int fd = -1;
    bool created = false, moved = false;
};

// Removes what writers that were killed left in folder: files of PartialFile's naming (for that target
// name only, when one is given), and the hidden temporary files earlier builds left beside preset and
// preferences files (".<name>.kpreset.<pid>-<count>.tmp" and the like). A file is left alone while a
// writer holds its lock, while the process named in it lives and the file is less than a minute old,
// and when it belongs to another user.
void removeLeftovers(const juce::File& folder, const juce::String& targetName = {});

// Writes bytes to a PartialFile beside target (removing the folder's leftovers first), checks that every
// byte was written, flushes it to the disk and renames it over target. On any failure target is
// untouched and the new file removed.
bool replaceFileWhole(const juce::File& target, std::string_view bytes);

// How the bytes reach the disk (::write unless a test plays a full disk). Process-wide; while one of
// these lives, every save writes through the given function.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
class ScopedWriteFunction
{
  public:
    explicit ScopedWriteFunction(WriteFunction function);
    ~ScopedWriteFunction();

  private:
    WriteFunction previous;
};
} // namespace kestrune

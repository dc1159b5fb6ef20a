#pragma once
#include <functional>
#include <string>

#include "model/CSongList.h"
#include "model/CStringDict.h"

namespace lumitune {

// The user's two files in the documents folder, favlist.txt and config.txt, loaded and saved as one:
// the favourites and the pending ids that describe them must never disagree after a crash.
//
// A save first writes both files' new bytes into one journal file (atomically: that write is the moment
// the save happens), then each file, then removes the journal. A load that finds a journal finishes that
// save before it reads anything. A kill at any moment thus leaves both files old or both new.
// Main thread only; one program per user writes these files.
class UserFiles {
 public:
  static constexpr const char* kFavlistName = "favlist.txt";
  static constexpr const char* kConfigName = "config.txt";
  static constexpr const char* kJournalName = "save-journal";

  // The steps of Save, for tests that stop the process between them.
  enum class SaveStep { JournalWritten, FavouritesWritten, SettingsWritten };

  explicit UserFiles(std::string directory);

  std::string FavlistPath() const;
  std::string ConfigPath() const;

  // At start-up: removes temporary files that a killed save left, finishes a save a journal records,
  // then fills the favourites and the settings from the files (each as its LoadFromFile does).
  void Load(CSongList& favourites, CStringDict& config);

  // Writes both files so that a kill at any point loses neither change; false (logged) when the save did
  // not happen. A false after the journal was written still counts at the next Load.
  [[nodiscard]] bool Save(const CSongList& favourites, const CStringDict& config);

  // Called after each step of Save; tests stop the process there.
  void SetStepHookForTest(std::function<void(SaveStep)> hook) { stepHook_ = std::move(hook); }

 private:
  std::string PathOf(const char* name) const;
  bool FinishJournal(const std::string& journal);
  void Step(SaveStep step) const;

  std::string directory_;
  std::function<void(SaveStep)> stepHook_;
};

}  // namespace lumitune

#pragma once

#include <QString>

#include <stdexcept>

// A deletion of conversations refused before anything was removed: their tombstones would take
// the deletion log past its room (KillerFile::kMaxBytes) with tombstones too young to be
// dropped. The message is the user's and says how many can go now.
class DeletionRoomError : public std::runtime_error {
public:
    DeletionRoomError(int canGo, int selected);

    // How many of the selected conversations, in their order, fit in the room left.
    int canGo() const { return canGo_; }
    int selected() const { return selected_; }
    QString message() const;

private:
    int canGo_ = 0;
    int selected_ = 0;
};

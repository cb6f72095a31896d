// The driver's two named pipes under the simulator's root, and the
// directories made for them; all of it is taken away again at the end.
// Who holds the pipes open, and how, is ServedPipes' business.
#pragma once

#include <string>
#include <vector>

namespace sim {

class DriverPipes {
public:
    explicit DriverPipes(const std::string& root);
    ~DriverPipes() { remove(); }
    DriverPipes(const DriverPipes&) = delete;
    DriverPipes& operator=(const DriverPipes&) = delete;

    // Makes the missing directories and both pipes. False, with `error`
    // set, on any failure.
    bool create(std::string& error);
    // The two steps of create(): a driver may make its pipes a while after
    // its directory.
    bool createDirectories(std::string& error);
    bool createPipes(std::string& error);
    // Both pipes' paths, made or still to be made.
    std::vector<std::string> pipePaths() const { return {commandPath_, responsePath_}; }
    // Removes the pipes, then the directories made by create().
    void remove();
    // Leaves the pipes and the directories where they are, as a driver that
    // crashed does (its descriptors closed by then).
    void leaveBehind();
    // Removes both pipes and makes new ones at the same paths, as a driver
    // that restarts may.
    bool makeAnew(std::string& error);
    // Takes the pipes' names away while this process keeps them open, so
    // that no new client can reach the driver.
    void unlinkPipes() const;

    const std::vector<std::string>& madePipes() const { return madePipes_; }
    // Innermost first, the order in which they can be removed.
    std::vector<std::string> madeDirectories() const { return {madeDirs_.rbegin(), madeDirs_.rend()}; }

    const std::string& commandPath() const { return commandPath_; }
    const std::string& responsePath() const { return responsePath_; }

private:
    bool makeDirectories(const std::string& dir, std::string& error);
    bool makePipe(const std::string& path, std::string& error);

    std::string commandPath_;
    std::string responsePath_;
    std::vector<std::string> madeDirs_;
    std::vector<std::string> madePipes_;
};

}  // namespace sim

// The driver's two named pipes under the simulator's root, and the
// directories made for them; all of it is taken away again at the end.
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

    // Makes the missing directories and both pipes, then opens both pipes
    // for reading and writing: the command pipe blocking, the response
    // pipe not. False, with `error` set, on any failure.
    bool create(std::string& error);
    // Removes the pipes and closes them, then removes the directories made
    // by create().
    void remove();
    // Closes the pipes and leaves them and the directories where they are,
    // with nothing reading them, as a driver that crashed does.
    void leaveBehind();
    // Takes the pipes' names away while this process keeps them open, so
    // that no new client can reach the driver.
    void unlinkPipes() const;

    const std::vector<std::string>& madePipes() const { return madePipes_; }
    // Innermost first, the order in which they can be removed.
    std::vector<std::string> madeDirectories() const { return {madeDirs_.rbegin(), madeDirs_.rend()}; }

    int command() const { return commandFd_; }
    int response() const { return responseFd_; }

private:
    void closePipes();
    bool makeDirectories(const std::string& dir, std::string& error);
    bool makePipe(const std::string& path, std::string& error);

    std::string commandPath_;
    std::string responsePath_;
    std::vector<std::string> madeDirs_;
    std::vector<std::string> madePipes_;
    int commandFd_ = -1;
    int responseFd_ = -1;
};

}  // namespace sim

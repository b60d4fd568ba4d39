#include "tavro/pkg/sessions/sessions.h"

namespace tavro::sessions {

namespace {

class LocalOnly final : public Sessions {
public:
    std::shared_ptr<Session> GetLocalSession() const override { return local_; }
    Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view, const std::vector<std::string>&) override {
        return std::make_shared<Session>("");
    }
    int Count() const override { return 1; }
    int CountEventConns() const override { return 0; }
    Result<void> Close() override { return {}; }

private:
    std::shared_ptr<Session> local_ = std::make_shared<Session>("0");
};

}  // namespace

std::unique_ptr<Sessions> NewSessions(std::string, int, std::string, std::shared_ptr<tavrodb::DB>, bool) {
    return std::make_unique<LocalOnly>();
}

}  // namespace tavro::sessions

#include <algorithm>

#include "lib/log/log.h"
#include "magiconn/internal/scan.h"
#include "magiconn/magiconn.h"

namespace magiconn {

// The actions of the worker.
enum class ConnAction : int {
    SetConn = 0,
    Open = 1,
    Close = 2,
    SendCmd = 3,
    Write = 4,
    ChannelRead = 5,
    SetConfig = 6,
    GetConfig = 7,
    ApplyConfig = 8,
    SpecialFunc = 9,
};

namespace {

errors::Error noConnection() { return errors::New("magiconn: no open connection"); }
errors::Error adapterClosed() { return errors::New("magiconn: adapter closed"); }

}  // namespace

struct ConnAdapter::Reply {
    errors::Error err{};
    std::vector<std::string> lines{};
    std::any value{};
};

struct ConnAdapter::Action {
    ConnAction action{};
    ConfigParams params{};
    std::string cmd{};  // the command, or the bytes of a raw write
    std::chrono::nanoseconds timeout{};
    ReadType readType{};
    std::shared_ptr<Conn> conn{};
    SpecialFunction specFunc{};
    std::promise<Reply> reply{};
};

// The open state, announced to every status queue that has room.
class ConnAdapter::OpenState {
public:
    bool Get() const {
        std::lock_guard l(mu_);
        return open_;
    }
    void Set(bool open) {
        std::lock_guard l(mu_);
        if (open_ == open) return;
        open_ = open;
        std::erase_if(subs_, [&](const std::weak_ptr<StatusQueue>& w) {
            auto q = w.lock();
            if (!q) return true;
            q->TrySend(open);
            return false;
        });
    }
    std::shared_ptr<StatusQueue> Subscribe() {
        auto q = std::make_shared<StatusQueue>(5);
        std::lock_guard l(mu_);
        subs_.push_back(q);
        return q;
    }

private:
    mutable std::mutex mu_;
    bool open_ = false;
    std::vector<std::weak_ptr<StatusQueue>> subs_;
};

ConnAdapter::ConnAdapter(OpenFunc openFunc, ConfigFunc configFunc, ConfigParams config,
                         std::shared_ptr<const Clock> clock)
    : openFunc_(std::move(openFunc)),
      configFunc_(std::move(configFunc)),
      clock_(std::move(clock)),
      isOpen_(std::make_unique<OpenState>()) {
    SetConfig(std::move(config));
}

ConnAdapter::~ConnAdapter() {
    std::deque<Action> left;
    {
        std::lock_guard l(runMu_);
        closing_ = true;
        left.swap(actions_);
        actionReady_.notify_all();
        actionTaken_.notify_all();
    }
    for (auto& a : left) a.reply.set_value(Reply{.err = adapterClosed()});
    // Wakes an action that waits on the connection; the worker then ends.
    closedByCaller_ = true;
    if (auto c = conn()) (void)c->Close();
    unhookAll();
    if (worker_.joinable()) worker_.join();
    std::lock_guard l(readersMu_);
    for (auto& [t, done] : readers_) {
        if (t.joinable()) t.join();
    }
}

std::future<ConnAdapter::Reply> ConnAdapter::exec(Action action) {
    auto reply = action.reply.get_future();
    std::unique_lock lock(runMu_);
    actionTaken_.wait(lock, [&] { return closing_ || actions_.size() < 5; });
    if (closing_) {
        action.reply.set_value(Reply{.err = adapterClosed()});
        return reply;
    }
    actions_.push_back(std::move(action));
    if (!running_) {
        // The last worker has left its loop for good; this one starts on the same queue.
        if (worker_.joinable()) worker_.join();
        running_ = true;
        stop_ = false;
        ++started_;
        worker_ = std::jthread([this] { run(); });
    }
    actionReady_.notify_one();
    return reply;
}

void ConnAdapter::run() {
    std::unique_lock lock(runMu_);
    for (;;) {
        if (actions_.empty()) {
            if (stop_ || closing_) {
                running_ = false;
                return;
            }
            const auto deadline = clock_->At(clock_->Now() + kIdleLimit);
            if (!actionReady_.wait_until(lock, deadline.Passed, deadline.Real,
                                         [&] { return !actions_.empty() || stop_ || closing_; })) {
                stop_ = true;  // idle: the next action starts a new worker
            }
            continue;
        }
        Action action = std::move(actions_.front());
        actions_.pop_front();
        actionTaken_.notify_one();
        lock.unlock();
        Reply reply;
        try {
            carryOut(action, reply);
        } catch (const std::exception& ex) {
            auto err = errors::FromException(ex);
            lib::log::Fatal().Err(err, "magiconn.(ConnAdapter).actionRoutine panicked");
            reply = Reply{.err = errors::WithMsg(err, "magiconn: action crashed")};
            std::lock_guard l(runMu_);
            stop_ = true;
        } catch (...) {
            auto err = errors::New("unknown exception");
            lib::log::Fatal().Err(err, "magiconn.(ConnAdapter).actionRoutine panicked");
            reply = Reply{.err = errors::WithMsg(err, "magiconn: action crashed")};
            std::lock_guard l(runMu_);
            stop_ = true;
        }
        action.reply.set_value(std::move(reply));
        lock.lock();
    }
}

std::shared_ptr<Conn> ConnAdapter::conn() const {
    std::lock_guard l(connMu_);
    return conn_;
}

void ConnAdapter::setConn(std::shared_ptr<Conn> c) {
    std::lock_guard l(connMu_);
    conn_ = std::move(c);
}

void ConnAdapter::dropConn() {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard l(connMu_);
        c = std::move(conn_);
    }
    // A connection marked closed is closed too, so the device is free for the next open.
    if (c) (void)c->Close();
    isOpen_->Set(false);
}

void ConnAdapter::carryOut(Action& a, Reply& reply) {
    switch (a.action) {
        case ConnAction::SetConn:
            if (!a.conn) {
                reply.err = errors::New("ConnAdapter: conn cannot be nil");
                return;
            }
            setConn(std::move(a.conn));
            isOpen_->Set(true);
            return;
        case ConnAction::Open: {
            auto c = openFunc_(config_);
            if (!c || !*c) {
                dropConn();
                reply.err = errors::WithMsg(c ? errors::New("no connection") : c.error(),
                                            "provided OpenFunc returned an error");
                return;
            }
            // Whatever the device sent before is no answer to anything of ours.
            (void)(*c)->DiscardInput();
            setConn(std::move(*c));
            isOpen_->Set(true);
            return;
        }
        case ConnAction::Close: {
            std::shared_ptr<Conn> c;
            {
                std::lock_guard l(connMu_);
                c = std::move(conn_);
            }
            if (c) reply.err = c->Close();
            isOpen_->Set(false);
            return;
        }
        case ConnAction::SendCmd: {
            auto c = conn();
            if (!c) {
                reply.err = noConnection();
            } else {
                auto outcome =
                    internal::WriteAndRead(*c, a.cmd, a.readType, a.timeout, scanOptions(), [&](std::string&& line) {
                        reply.lines.push_back(std::move(line));
                        return true;
                    });
                if (!outcome.written) dropConn();
                reply.err = outcome.err;
            }
            if (reply.err) {
                std::lock_guard l(runMu_);
                stop_ = true;
            }
            return;
        }
        case ConnAction::Write: {
            auto c = conn();
            if (!c) {
                reply.err = noConnection();
                return;
            }
            for (std::string_view rest = a.cmd; !rest.empty();) {
                auto n = c->Write(rest);
                if (!n || *n == 0) {
                    reply.err = n ? errors::New("magiconn: connection took no bytes") : n.error();
                    dropConn();
                    return;
                }
                rest.remove_prefix(*n);
            }
            return;
        }
        case ConnAction::ChannelRead: {
            auto c = conn();
            if (!c) {
                reply.err = noConnection();
                return;
            }
            reply.err = internal::ReadLines(*c, ReadType::Continuous, {}, scanOptions(), "", [&](std::string&& line) {
                copyLine(line);
                return true;
            });
            dropConn();
            return;
        }
        case ConnAction::SetConfig:
            config_ = std::move(a.params);
            return;
        case ConnAction::GetConfig:
            reply.value = config_;
            return;
        case ConnAction::ApplyConfig: {
            auto c = conn();
            if (!c) {
                reply.err = noConnection();
                return;
            }
            reply.err = configFunc_ ? configFunc_(*c, config_) : errors::Error();
            if (reply.err) dropConn();
            return;
        }
        case ConnAction::SpecialFunc: {
            auto c = conn();
            if (!c) {
                reply.err = noConnection();
                return;
            }
            auto r = a.specFunc(*c, a.params);
            if (!r) {
                reply.err = errors::WithMsg(r.error(), "provided SpecialFunc returned an error");
                return;
            }
            reply.value = std::move(*r);
            return;
        }
    }
}

errors::Error ConnAdapter::Open(ConfigParams config) {
    if (chanMode_) return errors::New("connection is already used in channel mode");
    SetConfig(std::move(config));
    if (!IsOpen()) {
        if (auto err = exec(Action{.action = ConnAction::Open}).get().err) return err;
    }
    return exec(Action{.action = ConnAction::ApplyConfig}).get().err;
}

errors::Error ConnAdapter::ChangeConfig(ConfigParams config) {
    SetConfig(std::move(config));
    return exec(Action{.action = ConnAction::ApplyConfig}).get().err;
}

ConnAdapter& ConnAdapter::SetConfig(ConfigParams config) {
    (void)exec(Action{.action = ConnAction::SetConfig, .params = std::move(config)});
    return *this;
}

ConfigParams ConnAdapter::GetConfig() { return exec(Action{.action = ConnAction::GetConfig}).get().value; }

errors::Error ConnAdapter::SetConn(std::shared_ptr<Conn> c) {
    return exec(Action{.action = ConnAction::SetConn, .conn = std::move(c)}).get().err;
}

errors::Error ConnAdapter::Close() {
    if (chanMode_) {
        // The worker is busy reading; closing the connection ends that.
        closedByCaller_ = true;
        errors::Error err;
        if (auto c = conn()) err = c->Close();
        isOpen_->Set(false);
        return err;
    }
    return exec(Action{.action = ConnAction::Close}).get().err;
}

errors::Error ConnAdapter::Write(std::string_view bytes) {
    return exec(Action{.action = ConnAction::Write, .cmd = std::string(bytes)}).get().err;
}

Answer ConnAdapter::sendCmd(std::string cmd, ReadType readType, std::chrono::nanoseconds timeout) {
    {
        std::lock_guard l(optionsMu_);
        cmd += lineTerm_;
    }
    Reply r =
        exec(Action{.action = ConnAction::SendCmd, .cmd = std::move(cmd), .timeout = timeout, .readType = readType})
            .get();
    return Answer{std::move(r.lines), std::move(r.err)};
}

Answer ConnAdapter::SendCmdTimeout(std::string_view cmd, std::chrono::nanoseconds timeout) {
    return sendCmd(std::string(cmd), ReadType::Block, timeout);
}

errors::Result<std::string> ConnAdapter::SendCmdOLTimeout(std::string_view cmd, std::chrono::nanoseconds timeout) {
    Answer a = sendCmd(std::string(cmd), ReadType::OneLine, timeout);
    if (a.err) return std::unexpected(std::move(a.err));
    return a.lines.empty() ? std::string() : std::move(a.lines.front());
}

errors::Result<std::any> ConnAdapter::ExecSpecialFunc(std::any param, SpecialFunction fn) {
    if (!fn) return std::unexpected(errors::New("magiconn: no special function given"));
    Reply r =
        exec(Action{.action = ConnAction::SpecialFunc, .params = std::move(param), .specFunc = std::move(fn)}).get();
    if (r.err) return std::unexpected(std::move(r.err));
    return std::move(r.value);
}

void ConnAdapter::SetLineTermination(std::string term) {
    std::lock_guard l(optionsMu_);
    lineTerm_ = std::move(term);
}
void ConnAdapter::SetLineTerminationRead(std::string term) {
    std::lock_guard l(optionsMu_);
    scan_.lineTermRead = std::move(term);
}
void ConnAdapter::EnableEOFLine() {
    std::lock_guard l(optionsMu_);
    scan_.eofLine = true;
}
void ConnAdapter::SetIgnoreEmpty() {
    std::lock_guard l(optionsMu_);
    scan_.ignoreEmpty = true;
}
void ConnAdapter::SetTrim() {
    std::lock_guard l(optionsMu_);
    scan_.trim = true;
}
ScanOptions ConnAdapter::scanOptions() const {
    std::lock_guard l(optionsMu_);
    return scan_;
}

bool ConnAdapter::IsOpen() const { return isOpen_->Get(); }

std::shared_ptr<StatusQueue> ConnAdapter::GetStatusChannel() { return isOpen_->Subscribe(); }

bool ConnAdapter::WorkerRunning() const {
    std::lock_guard l(runMu_);
    return running_;
}

int ConnAdapter::WorkersStarted() const {
    std::lock_guard l(runMu_);
    return started_;
}

// Channel mode.

int ConnAdapter::Hook(std::shared_ptr<LineQueue> queue) {
    if (!queue) return ConnCount();
    {
        std::unique_lock l(outsMu_);
        if (std::find(outs_.begin(), outs_.end(), queue) == outs_.end()) outs_.push_back(std::move(queue));
    }
    if (auto err = checkRunning()) lib::log::Error().Err(err, "error trying to start magiconn adapter");
    return ConnCount();
}

std::pair<int, bool> ConnAdapter::Unhook(const std::shared_ptr<LineQueue>& queue) {
    bool hooked = false;
    {
        std::shared_lock l(outsMu_);
        hooked = std::find(outs_.begin(), outs_.end(), queue) != outs_.end();
    }
    if (!hooked) return {ConnCount(), false};
    // Closed first: a copy waiting on this queue gives up, and with it the shared hold on the list.
    queue->Close();
    {
        std::unique_lock l(outsMu_);
        auto it = std::find(outs_.begin(), outs_.end(), queue);
        hooked = it != outs_.end();
        if (hooked) outs_.erase(it);
    }
    if (auto err = checkRunning()) lib::log::Error().Err(err, "error trying to stop magiconn adapter");
    return {ConnCount(), hooked};
}

int ConnAdapter::ConnCount() const {
    std::shared_lock l(outsMu_);
    return int(outs_.size());
}

std::pair<bool, int> ConnAdapter::Status() const { return {IsOpen(), ConnCount()}; }

void ConnAdapter::copyLine(const std::string& line) {
    std::shared_lock l(outsMu_);
    for (const auto& q : outs_) (void)q->Send(line);
}

void ConnAdapter::unhookAll() {
    {
        // Closed first, under the shared hold: a copy waiting on a full queue gives up.
        std::shared_lock l(outsMu_);
        for (auto& q : outs_) q->Close();
    }
    std::vector<std::shared_ptr<LineQueue>> all;
    {
        std::unique_lock l(outsMu_);
        all.swap(outs_);
    }
    for (auto& q : all) q->Close();
}

errors::Error ConnAdapter::checkRunning() {
    std::lock_guard mode(modeMu_);
    return checkRunningLocked();
}

errors::Error ConnAdapter::checkRunningLocked() {
    const int hooked = ConnCount();
    if (hooked == 0) {
        const bool wasChannel = chanMode_.exchange(false);
        // Only a connection channel mode opened is closed here; one opened for commands stays.
        if (wasChannel && IsOpen()) {
            closedByCaller_ = true;
            errors::Error err;
            if (auto c = conn()) err = c->Close();
            isOpen_->Set(false);
            return err;
        }
        return {};
    }
    if (IsOpen()) return {};
    if (auto err = startChannelMode()) {
        // Nobody would ever read from the hooked queues: they end now, and channel mode with them.
        unhookAll();
        chanMode_ = false;
        return err;
    }
    return {};
}

errors::Error ConnAdapter::startChannelMode() {
    chanMode_ = true;
    if (auto err = exec(Action{.action = ConnAction::Open}).get().err) return err;
    if (auto err = exec(Action{.action = ConnAction::ApplyConfig}).get().err) return err;
    closedByCaller_ = false;
    runReading(++readingGen_);
    return {};
}

void ConnAdapter::runReading(std::uint64_t gen) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::future<Reply> reply = exec(Action{.action = ConnAction::ChannelRead});
    std::lock_guard l(readersMu_);
    // Readers that have finished are joined here, so their number stays small.
    std::erase_if(readers_, [](auto& r) {
        if (!r.second->load()) return false;
        r.first.join();
        return true;
    });
    readers_.emplace_back(std::jthread([this, gen, done, reply = std::move(reply)]() mutable {
                              Reply r = reply.get();
                              if (r.err && !closedByCaller_) {
                                  {
                                      std::lock_guard l(runMu_);
                                      stop_ = true;
                                  }
                                  lib::log::Error().Err(r.err, "reading from connection in magiconn");
                              }
                              {
                                  std::lock_guard mode(modeMu_);
                                  // A newer reading owns the queues hooked since.
                                  if (gen == readingGen_) {
                                      unhookAll();
                                      if (auto err = checkRunningLocked())
                                          lib::log::Error().Err(err, "error trying to stop magiconn adapter");
                                  }
                              }
                              done->store(true);
                          }),
                          done);
}

}  // namespace magiconn

#include "qelserver/pkg/events/memdb/gen/env.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace qelserver::events::memdb::gen {

namespace {

// Returns a uniform whole number from 100 to 999 from this thread's generator.
int drawEnvID() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(100, 999)(gen);
}

// Indentation for the usual depths without building a text per log entry.
constexpr std::string_view kIndent =
    "|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_"
    "|_|_|_|_|_|_|_";

}  // namespace

std::unique_ptr<GetValueEnv> NewGetValueEnv() {
    auto env = std::make_unique<GetValueEnv>(GetValueEnv::Token{});
    env->UDFLoopDetected = std::make_shared<std::atomic<bool>>(false);
    env->envid_ = std::to_string(drawEnvID());
    return env;
}

std::unique_ptr<GetValueEnv> Copy(const GetValueEnv* env) {
    if (!env) return NewGetValueEnv();
    auto child = std::make_unique<GetValueEnv>(GetValueEnv::Token{});
    child->AutoRankID = env->AutoRankID;
    child->Selector = env->Selector;
    child->Invoice = env->Invoice;
    child->UDFParams = env->UDFParams;
    child->UDFRecursionCount = env->UDFRecursionCount;
    child->UDFLoopDetected = env->UDFLoopDetected;
    child->PositionXList = env->PositionXList;
    child->CurrentRawDataEntry = env->CurrentRawDataEntry;
    child->TextFromData = env->TextFromData;
    child->contextChain_ = env->contextChain_;
    child->depth_ = env->depth_;
    child->taskTreeDepth_.store(env->taskTreeDepth_.load());
    const std::int32_t n = env->childCount_.fetch_add(1) + 1;
    const std::string number = std::to_string(n);
    child->envid_.reserve(env->envid_.size() + 1 + number.size());
    child->envid_ = env->envid_;
    child->envid_ += '/';
    child->envid_ += number;
    return child;
}

int Depth(const GetValueEnv* env) noexcept { return env ? env->depth_ : 0; }

void DepthInc(GetValueEnv* env) noexcept {
    if (env) ++env->depth_;
}

void DepthDec(GetValueEnv* env) noexcept {
    if (env) --env->depth_;
}

std::string ID(const GetValueEnv* env) { return env ? env->envid_ : std::string(); }

std::int32_t TaskTreeDepthGet(const GetValueEnv* env) noexcept { return env ? env->taskTreeDepth_.load() : 0; }

void TaskTreeDepthInc(GetValueEnv* env) noexcept {
    if (env) env->taskTreeDepth_.fetch_add(1);
}

void TaskTreeDepthDec(GetValueEnv* env) noexcept {
    if (env) env->taskTreeDepth_.fetch_sub(1);
}

bool GetValueEnv::ContextChainAdd(ChainKind kind, std::int64_t id) {
    if (ContextChainHas(kind, id)) return false;
    contextChain_.push_back({kind, id});
    return true;
}

void GetValueEnv::ContextChainRemove(ChainKind kind, std::int64_t id) {
    auto it = std::find(contextChain_.rbegin(), contextChain_.rend(), ChainEntry{kind, id});
    if (it != contextChain_.rend()) contextChain_.erase(std::next(it).base());
}

bool GetValueEnv::ContextChainHas(ChainKind kind, std::int64_t id) const noexcept {
    return std::find(contextChain_.begin(), contextChain_.end(), ChainEntry{kind, id}) != contextChain_.end();
}

lib::log::Entry& GetValueEnv::AugmentLog(lib::log::Entry& e) const {
    e.String("env", envid_);
    if (depth_ <= 0) return e;
    const auto chars = static_cast<std::size_t>(depth_) * 2;
    if (chars <= kIndent.size()) return e.Prefix(kIndent.substr(0, chars));
    std::string indent;
    indent.reserve(chars);
    for (int i = 0; i < depth_; ++i) indent += "|_";
    return e.Prefix(indent);
}

lib::log::Entry& EnvLog::AugmentLog(lib::log::Entry& e) const { return env ? env->AugmentLog(e) : e; }

}  // namespace qelserver::events::memdb::gen

#include "qelserver/pkg/events/engine/webhooks/internal/sender.h"

#include <curl/curl.h>

#include <system_error>
#include <thread>
#include <utility>

#include "eventmodel/record/record.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::webhooks::internal {

namespace errors = lib::log::errors;

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

Result<void> Post(const std::string& url, std::string_view body) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected(errors::New("curl could not be initialised"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(errors::New("curl could not be initialised"));
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue": a server that ignores it would cost a second per larger message.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kPostTimeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
    return std::unexpected(errors::New(errorText[0] != 0 ? std::string(errorText) : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 500) return std::unexpected(errors::New("http response code " + std::to_string(status)));
  return {};
}

std::shared_ptr<Sender> Sender::New(std::string eventID, std::shared_ptr<const SendClock> clock) {
  return std::shared_ptr<Sender>(new Sender(std::move(eventID), std::move(clock)));
}

Sender::Sender(std::string eventID, std::shared_ptr<const SendClock> clock)
    : eventID_(std::move(eventID)), clock_(std::move(clock)) {}

void Sender::Enqueue(eventmodel::WebHookMessage m, eventmodel::WebHook wh) {
  std::lock_guard lock(queueMux_);
  queue_.push_back(QueueItem{std::move(m), std::move(wh)});
  if (const std::size_t n = queue_.size(); n > kQueueWarning && n % 100 == 0) {
    lib::log::Warn().Msg("webhook queue length for event " + eventID_ + " is " + std::to_string(n));
  }
  std::int32_t idle = 0;
  if (!sending_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
  try {
    // The task keeps the sender alive by itself: the event may close while messages wait.
    std::thread([self = shared_from_this()] { self->process(); }).detach();
  } catch (const std::system_error& e) {
    sending_.store(0, std::memory_order_release);  // the next Enqueue tries again; the queue stays
    lib::log::Error().EventID(eventID_).Msg(std::string("error starting webhook sender: ") + e.what());
  }
}

void Sender::process() {
  std::chrono::nanoseconds pause{0};
  int failures = 0;
  for (;;) {
    QueueItem item;
    {
      std::lock_guard lock(queueMux_);
      if (queue_.empty()) {
        sending_.store(0, std::memory_order_release);
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // A crash while sending counts as a failure of this message, not the end of the task.
    const Result<void> r = lib::helpers::rpanic::Handler("webhooks.send", [&] { return send(item); });
    if (!r) {
      lib::log::Error().EventID(eventID_).Msg("error sending webhook message: " + r.error().Text());
      if (pause == std::chrono::nanoseconds{0}) {
        pause = kFirstBackOff;
      } else if (pause < kBackOffCeiling) {
        pause *= 2;
      }
      if (++failures < kMaxFailures) {
        std::lock_guard lock(queueMux_);
        queue_.push_back(std::move(item));
      }
    } else {
      pause = kPacing;
      failures = 0;
    }
    clock_->Sleep(pause);
  }
}

Result<void> Sender::send(const QueueItem& item) const {
  if (item.wh.URL.empty()) return {};
  const auto started = clock_->Now();
  const Result<void> r = Post(item.wh.URL, eventmodel::record::ToJSON(item.m));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - started);
  if (took > kSlowPost) {
    lib::log::Warn().Msg("Took " + std::to_string(took.count()) + "ms to send webhook for event " + eventID_);
  }
  return r;
}

}  // namespace qelserver::events::engine::webhooks::internal

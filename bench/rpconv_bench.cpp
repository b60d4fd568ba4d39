// The device proxy's decoder statuses turned into device records, as the status calls of the proxy
// client convert every answer: 10,000 statuses with 30 active boxes each, beside protobuf's own copy of
// the same messages (a fresh message per status, as the conversion makes a fresh record).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "devices/decoder/decoder.h"
#include "devices/zvsp/rpconv/rpconv.h"
#include "devices/zvsp/zvsp.h"

namespace {

namespace pb = devices::zvsp::pb;
namespace rpconv = devices::zvsp::rpconv;
namespace zone = eventmodel::zone;

constexpr int kStatuses = 10'000;
constexpr int kBoxes = 30;

pb::Status decoderStatus(int i) {
    pb::Status s;
    s.set_customer(4711);
    s.set_device_id("D-" + std::to_string(10000 + i));
    s.set_device_name("Finish line " + std::to_string(i % 7));
    s.set_file_no(3);
    s.set_battery_charge(80);
    s.set_temperature(36.5f);
    s.set_records_count(1200 + i);
    s.mutable_real_time_at_request()->set_seconds(1'717'236'000 + i);
    s.set_utc_offset(7200);
    s.set_time_zone_name("Europe/Berlin");
    s.mutable_position()->set_flag("S");
    s.mutable_position()->set_latitude(47.5);
    s.mutable_position()->set_longitude(8.25);
    s.set_conn_status(pb::CONNECTED);
    s.mutable_since_received()->set_nanos(400'000'000);
    auto* d = s.mutable_decoder_status();
    d->set_protocol(2.6f);
    d->set_firmware("4.2.17");
    d->set_antennas("1111");
    d->set_has_power(true);
    d->set_is_in_timing_mode(true);
    d->set_reader_is_healthy(true);
    d->set_time_is_running(true);
    d->set_uhf_frequency(868);
    d->set_uhf_frequency_region("EU");
    d->set_error_flags(0x10);
    auto* nic = d->add_network_interfaces();
    nic->set_name("eth0");
    nic->set_active(true);
    auto* ext = d->mutable_active_extension();
    ext->set_id(1);
    ext->set_is_active_ext(true);
    ext->set_loop_power(80);
    ext->set_loop_status(2);
    for (int b = 0; b < kBoxes; ++b) {
        auto* box = d->add_active_boxes();
        box->set_id(100 + b);
        box->set_beacon_index(i * kBoxes + b);
        box->set_beacon_lqi(200);
        box->set_beacon_rssi(-60 - b);
        box->set_beacon_timestamp("12:00:0" + std::to_string(b % 10));
        box->set_channel(b % 8);
        box->set_channel_switching_mode("auto");
        box->set_loop_id(b);
        box->set_loop_power(70);
        box->set_mode(3);
        box->set_connected(true);
        box->mutable_since_last_seen()->set_seconds(b);
    }
    return s;
}

struct Statuses {
    std::vector<pb::Status> messages;
    Statuses() {
        messages.reserve(kStatuses);
        for (int i = 0; i < kStatuses; ++i) messages.push_back(decoderStatus(i));
    }
};

void BM_FromDevice(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Statuses>();
    const zone::Time now = zone::Time::Now();
    // Check once that the record holds what the message holds.
    {
        const auto& m = in.messages[4711];
        auto rec = rpconv::FromDevice(&m, now);
        const auto* d = dynamic_cast<const devices::decoder::Status*>(rec.get());
        if (d == nullptr || d->DecoderID != m.device_id() || !d->Boxes || d->Boxes->size() != kBoxes ||
            d->Boxes->back().BeaconIndex != m.decoder_status().active_boxes(kBoxes - 1).beacon_index()) {
            state.SkipWithError("the record does not hold the status");
            return;
        }
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& m : in.messages) {
            auto rec = rpconv::FromDevice(&m, now);
            sum += static_cast<const devices::decoder::Status&>(*rec).Boxes->back().BeaconIndex;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["allocs/status"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * kStatuses);
}
BENCHMARK(BM_FromDevice)->Unit(benchmark::kMillisecond);

void BM_BareProtoCopy(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Statuses>();
    {
        pb::Status copy;
        copy.CopyFrom(in.messages[4711]);
        if (copy.SerializeAsString() != in.messages[4711].SerializeAsString()) {
            state.SkipWithError("the copy does not hold the status");
            return;
        }
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& m : in.messages) {
            pb::Status copy;
            copy.CopyFrom(m);
            sum += copy.decoder_status().active_boxes(kBoxes - 1).beacon_index();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["allocs/status"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * kStatuses);
}
BENCHMARK(BM_BareProtoCopy)->Unit(benchmark::kMillisecond);

}  // namespace

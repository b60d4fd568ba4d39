#include "qelserver/pkg/events/memdb/customfields/customfields.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/participant.h"
#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::customfields {
namespace {

namespace variant = eventmodel::variant;
namespace errors = lib::log::errors;
using variant::RBool;
using variant::RDate;
using variant::RDecimal;
using variant::RInt;
using variant::RString;

variant::Decimal dec(std::string_view s) { return *eventmodel::decimal::FromString(s); }

// The event file's store with custom-field writes and loads that can be made to fail.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failValueWrite = false, failValueLoad = false, failFieldWrite = false;
    Result<void> CustomFieldValueCreateOrUpdate(const database::dbmodel::CustomFieldValue& v) override {
        if (failValueWrite) return std::unexpected(errors::New("disk full"));
        return SQLite::CustomFieldValueCreateOrUpdate(v);
    }
    Result<void> CustomFieldsValueDelete(std::int64_t field, std::int64_t pid) override {
        if (failValueWrite) return std::unexpected(errors::New("disk full"));
        return SQLite::CustomFieldsValueDelete(field, pid);
    }
    Result<std::vector<database::dbmodel::CustomFieldValue>> CustomFieldValuesLoadByField(std::int64_t f) override {
        if (failValueLoad) return std::unexpected(errors::New("disk gone"));
        return SQLite::CustomFieldValuesLoadByField(f);
    }
    Result<std::int64_t> CustomFieldCreateOrUpdate(const eventmodel::CustomField& cf) override {
        if (failFieldWrite) return std::unexpected(errors::New("disk full"));
        return SQLite::CustomFieldCreateOrUpdate(cf);
    }
};

// The handles of the participants the test writes, as the participants store would answer them.
struct Handles : gen::Participants {
    std::map<PartID, std::int64_t> ids;
    Result<std::int64_t> BibByPID(PartID pid) override { return IDByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) override {
        auto it = ids.find(pid);
        if (it == ids.end()) return std::unexpected(errors::New("pid " + std::to_string(pid) + " not found"));
        return it->second;
    }
};

class CustomFieldsTest : public entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        auto st = settings::Settings::NewSettings(db(), aug(), "", clock());
        ASSERT_TRUE(st) << st.error().Text();
        settings_ = std::move(*st);
        fields_.emplace(db(), aug(), *settings_, partIDs_, clock());
    }
    void TearDown() override {
        fields_.reset();
        settings_.reset();
        TestEvent::TearDown();
    }

    // A participant row in the file with a handle; returns the handle.
    PartID participant(std::int64_t bib) {
        eventmodel::Participant rec;
        rec.Bib = bib;
        auto id = db().ParticipantCreateOrUpdate(rec);
        EXPECT_TRUE(id) << id.error().Text();
        const PartID pid = partIDs_.GetNew();
        EXPECT_TRUE(partIDs_.IDIndex->Set(*id, pid));
        handles_.ids[pid] = *id;
        return pid;
    }
    std::int64_t fileID(PartID pid) { return handles_.ids.at(pid); }
    // The file's value text of the field for the participant, nullopt without a row.
    std::optional<std::string> fileValue(std::int64_t field, PartID pid) {
        auto rows = db().CustomFieldValuesLoadByField(field);
        EXPECT_TRUE(rows);
        for (const auto& r : *rows)
            if (r.PID == fileID(pid)) return r.Value;
        return std::nullopt;
    }
    std::int64_t define(CustomFieldType type, std::string name, std::string def = "") {
        CustomField cf;
        cf.Name = std::move(name), cf.FieldType = type, cf.Default = std::move(def);
        auto saved = fields().InsertChange({cf});
        EXPECT_FALSE(saved.err) << saved.err.Text();
        return saved.ids.empty() ? 0 : saved.ids[0];
    }
    ValueStore& store(std::int64_t id) {
        auto s = fields().GetValueStore(id);
        EXPECT_TRUE(s) << s.error().Text();
        return **s;
    }
    Variant value(std::int64_t field, PartID pid) {
        auto v = store(field).GetValueMulti({pid}, nullptr);
        EXPECT_FALSE(v.err) << v.err.Text();
        return v.values->Values()[0];
    }
    CustomFields& fields() { return *fields_; }
    settings::Settings& settings() { return *settings_; }

    Handles handles_;
    gen::PartIDs partIDs_{handles_};

private:
    std::unique_ptr<settings::Settings> settings_;
    std::optional<CustomFields> fields_;
};

// The same kind and an equal value.
void expectSame(const Variant& got, const Variant& want, const std::string& what) {
    EXPECT_EQ(got.getType(), want.getType()) << what;
    EXPECT_TRUE(variant::Equals(got, want, true)) << what << ": " << got.toString() << " != " << want.toString();
}

TEST_F(CustomFieldsTest, ParseValueConvertsByTypeCode) {
    const struct {
        int type;
        Variant in;
        Variant want;
    } cases[] = {
        {2, RString("1"), RBool(true)},
        {2, Variant{}, RBool(false)},
        {3, RString("42"), RInt(42)},
        {3, Variant{}, RInt(0)},
        {4, RString("1,5"), RDecimal(dec("1.5"))},
        {6, RString("2,25"), RDecimal(dec("2.25"))},
        {4, RString("abc"), RDecimal(dec("0"))},
        {4, RInt(3), RDecimal(dec("3"))},
        {5, RString("2024-05-01"), RDate(eventmodel::date::New(2024, 5, 1))},
        {5, RString(""), RDate(eventmodel::date::New(1899, 12, 30))},
        {5, variant::RDateAsIs(eventmodel::date::New(1, 1, 1)), RDate(eventmodel::date::New(1899, 12, 30))},
        {8, RString("  Anna \n"), RString("Anna")},
        {9, RString("0049 170 1234"), RString("+491701234")},
        {11, RString(""), Variant{}},
        {11, RString("2.5"), RDecimal(dec("2.5"))},
        {0, RInt(7), RString("7")},
        {0, Variant{}, RString("")},
        {10, RString(" ABC "), RString(" ABC ")},
        {12, RInt(5), RInt(5)},
    };
    for (const auto& c : cases) {
        expectSame(ParseValue(CustomFieldType(c.type), c.in, &settings()), c.want,
                   "type " + std::to_string(c.type) + " of \"" + c.in.toString() + "\"");
    }
}

TEST_F(CustomFieldsTest, AHandleWithoutValueReadsTheTypeDefault) {
    const PartID pid = participant(1);
    const struct {
        CustomFieldType type;
        Variant want;
    } cases[] = {
        {CustomFieldType::kCheckBox, RBool(false)},
        {CustomFieldType::kInteger, RInt(0)},
        {CustomFieldType::kDecimal, RDecimal(dec("0"))},
        {CustomFieldType::kDate, RDate(eventmodel::date::New(1899, 12, 30))},
        {CustomFieldType::kTime, RString("")},  // not 0: the decimal-or-null type
        {CustomFieldType::kText, RString("")},
    };
    for (const auto& c : cases) {
        const std::int64_t id = define(c.type, "F" + std::to_string(int(c.type)));
        for (const PartID p : {pid, PartID(0), PartID(-4)}) {
            expectSame(value(id, p), c.want, "type " + std::to_string(int(c.type)) + " pid " + std::to_string(p));
        }
    }
}

TEST_F(CustomFieldsTest, SavingWritesTheFileAndAnEmptyTextDeletesTheRow) {
    const PartID pid = participant(1);
    const std::int64_t dec4 = define(CustomFieldType::kDecimal, "Fee");
    const std::int64_t text = define(CustomFieldType::kText, "Shirt");

    auto s = store(dec4).SaveValue(pid, RString("1,5"));
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_TRUE(s->changed);
    expectSame(s->oldValue, RDecimal(dec("0")), "old");
    expectSame(s->newValue, RDecimal(dec("1.5")), "new");
    EXPECT_EQ(fileValue(dec4, pid), "1.5");

    // The same value again writes nothing.
    db().failValueWrite = true;
    auto again = store(dec4).SaveValue(pid, RString("1.5"));
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_FALSE(again->changed);
    db().failValueWrite = false;

    ASSERT_TRUE(store(text).SaveValue(pid, RString("XL")));
    EXPECT_EQ(fileValue(text, pid), "XL");
    auto cleared = store(text).SaveValue(pid, RString(""));
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->changed);
    EXPECT_EQ(fileValue(text, pid), std::nullopt);
    expectSame(value(text, pid), RString(""), "cleared");

    // Handle 0 changes nothing; a temporary record changes memory only.
    auto none = store(text).SaveValue(0, RString("M"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->changed);
    ASSERT_TRUE(store(text).SaveValue(-2, RString("S")));
    expectSame(value(text, -2), RString("S"), "dummy");
    auto rows = db().CustomFieldValuesLoadByField(text);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());

    // An unknown handle is refused.
    EXPECT_FALSE(store(text).SaveValue(99, RString("L")));

    // A new table reads the file again.
    CustomFields reopened(db(), aug(), settings(), partIDs_, clock());
    auto st = reopened.GetValueStore(dec4);
    ASSERT_TRUE(st);
    auto v = (*st)->GetValueMulti({pid, 0, pid}, nullptr);
    ASSERT_FALSE(v.err);
    expectSame(v.values->Values()[0], RDecimal(dec("1.5")), "reloaded");
    expectSame(v.values->Values()[1], RDecimal(dec("0")), "pid 0");
    expectSame(v.values->Values()[2], RDecimal(dec("1.5")), "repeated");
}

TEST_F(CustomFieldsTest, AFailedFileWriteLeavesMemoryAsItWas) {
    const PartID pid = participant(1);
    const std::int64_t text = define(CustomFieldType::kText, "Shirt");
    ASSERT_TRUE(store(text).SaveValue(pid, RString("XL")));
    db().failValueWrite = true;
    for (const char* next : {"M", ""}) {
        EXPECT_FALSE(store(text).SaveValue(pid, RString(next))) << next;
        expectSame(value(text, pid), RString("XL"), next);
    }
    // A retry of the same value is still a change, and now reaches the file.
    db().failValueWrite = false;
    auto retry = store(text).SaveValue(pid, RString("M"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->changed);
    EXPECT_EQ(fileValue(text, pid), "M");
}

TEST_F(CustomFieldsTest, ALoadFailureGivesNullsAndTheErrorAndIsTriedAgain) {
    const PartID pid = participant(1);
    const std::int64_t text = define(CustomFieldType::kText, "Shirt");
    ASSERT_TRUE(db().CustomFieldValueCreateOrUpdate(database::dbmodel::CustomFieldValue{text, fileID(pid), "XL"}));
    db().failValueLoad = true;
    auto v = store(text).GetValueMulti({pid, pid}, nullptr);
    EXPECT_TRUE(v.err);
    ASSERT_EQ(v.values->Len(), 2);
    EXPECT_TRUE(variant::IsEmpty(v.values->Values()[0]));
    EXPECT_FALSE(store(text).SaveValue(pid, RString("M")));
    EXPECT_FALSE(store(text).CopyForDummy(pid, -1));
    db().failValueLoad = false;
    expectSame(value(text, pid), RString("XL"), "loaded again");
}

TEST_F(CustomFieldsTest, RowsOfParticipantsWithoutHandleAreNotLoaded) {
    const PartID pid = participant(1);
    eventmodel::Participant stranger;
    stranger.Bib = 2;
    auto strangerID = db().ParticipantCreateOrUpdate(stranger);
    ASSERT_TRUE(strangerID);
    const std::int64_t text = define(CustomFieldType::kText, "Shirt");
    ASSERT_TRUE(db().CustomFieldValueCreateOrUpdate(database::dbmodel::CustomFieldValue{text, fileID(pid), "XL"}));
    ASSERT_TRUE(db().CustomFieldValueCreateOrUpdate(database::dbmodel::CustomFieldValue{text, *strangerID, "S"}));
    expectSame(value(text, pid), RString("XL"), "known");
    std::int64_t seen = 0;
    for (PartID p = -5; p < 10; ++p) seen += value(text, p).toString() == "S";
    EXPECT_EQ(seen, 0);
}

TEST_F(CustomFieldsTest, IDRulesAndOrderPositions) {
    CustomField first;
    first.Name = "A";
    auto a = fields().InsertChange({first});
    ASSERT_FALSE(a.err) << a.err.Text();
    EXPECT_EQ(a.ids, std::vector<std::int64_t>{1001});

    for (const std::int64_t bad : {1000, 5, -3}) {
        CustomField cf;
        cf.ID = bad;
        auto r = fields().InsertChange({cf});
        EXPECT_TRUE(r.err) << bad;
        EXPECT_EQ(errors::No(r.err), -400) << bad;
        EXPECT_EQ(r.err.Text(), "custom field ID must be greater than 1000");
    }

    // An ID of 0 in a table that is not empty takes the file's next ID; OrderPos 0 goes last.
    CustomField placed, appended;
    placed.Name = "B", placed.OrderPos = 50;
    appended.Name = "C";
    auto bc = fields().InsertChange({placed, appended});
    ASSERT_FALSE(bc.err) << bc.err.Text();
    ASSERT_EQ(bc.ids.size(), 2u);
    EXPECT_GT(bc.ids[0], 1001);
    auto all = fields().Get();
    ASSERT_TRUE(all);
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const auto& cf : *all) order.emplace_back(cf->Name, cf->OrderPos);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{{"B", 50}, {"A", 100}, {"C", 200}}));

    // A failure stops the list; what was saved before it stays and is reported.
    CustomField d, e;
    d.Name = "D", e.ID = 7;
    auto de = fields().InsertChange({d, e});
    EXPECT_TRUE(de.err);
    EXPECT_EQ(de.ids.size(), 1u);
    EXPECT_TRUE(fields().GetByName("d"));
    db().failFieldWrite = true;
    auto failed = fields().InsertChange({d});
    EXPECT_TRUE(failed.err);
    EXPECT_TRUE(failed.ids.empty());
}

TEST_F(CustomFieldsTest, LookupsByNameIDAndType) {
    CustomField shirt, size, other;
    shirt.Name = "Shirt", shirt.AltName = "Tee", shirt.OrderPos = 10;
    size.Name = "TEE", size.OrderPos = 20, size.FieldType = CustomFieldType::kInteger;
    other.Name = "Club2", other.OrderPos = 30;
    auto ids = fields().InsertChange({shirt, size, other});
    ASSERT_FALSE(ids.err) << ids.err.Text();

    auto byAlt = fields().GetByName("tEe");
    ASSERT_TRUE(byAlt);
    EXPECT_EQ((*byAlt)->Name, "Shirt");  // the first in list order wins
    auto missing = fields().GetByName("Nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "custom field \"Nope\" not found");
    EXPECT_EQ(errors::No(missing.error()), -404);

    auto noID = fields().GetByID(4242);
    ASSERT_FALSE(noID);
    EXPECT_EQ(noID.error().Text(), "custom field with ID 4242 not found");
    EXPECT_EQ(errors::No(noID.error()), -404);
    EXPECT_EQ(errors::No(fields().GetValueStore(4242).error()), -404);

    auto ints = fields().GetByType(CustomFieldType::kInteger);
    ASSERT_TRUE(ints);
    ASSERT_EQ(ints->size(), 1u);
    EXPECT_EQ((*ints)[0]->Name, "TEE");
    auto names = fields().GetNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Shirt", "TEE", "Club2"}));
}

TEST_F(CustomFieldsTest, ASavedDefinitionReadsTheValuesAgainAndKeepsTheDummyValues) {
    const PartID pid = participant(1);
    const std::int64_t id = define(CustomFieldType::kText, "Laps");
    ASSERT_TRUE(store(id).SaveValue(pid, RString("42")));
    ASSERT_TRUE(store(id).SaveValue(-1, RString("7")));
    auto def = fields().GetByID(id);
    ASSERT_TRUE(def);
    CustomField changed = **def;
    changed.FieldType = CustomFieldType::kInteger;
    auto saved = fields().InsertChange({changed});
    ASSERT_FALSE(saved.err) << saved.err.Text();
    expectSame(value(id, pid), RInt(42), "re-read as integer");
    expectSame(value(id, -1), RString("7"), "dummy carried over as it was");
}

TEST_F(CustomFieldsTest, DeleteRemovesTheDefinitionAndItsValues) {
    const PartID pid = participant(1);
    const std::int64_t id = define(CustomFieldType::kText, "Shirt");
    ASSERT_TRUE(store(id).SaveValue(pid, RString("XL")));
    auto missing = fields().Delete(4242);
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_EQ(missing.error().Text(), "custom field with ID 4242 not found");
    ASSERT_TRUE(fields().Delete(id));
    EXPECT_FALSE(fields().GetValueStore(id));
    auto rows = db().CustomFieldValuesLoadByField(id);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    CustomFields reopened(db(), aug(), settings(), partIDs_, clock());
    EXPECT_FALSE(reopened.GetByID(id));
}

TEST_F(CustomFieldsTest, DefaultsForNewParticipantsAndTemporaryRecords) {
    const PartID pid = participant(1);
    const std::int64_t shirt = define(CustomFieldType::kText, "Shirt", "M");
    const std::int64_t off = define(CustomFieldType::kCheckBox, "Newsletter", "0");
    const std::int64_t on = define(CustomFieldType::kCheckBox, "Photos", "1");
    const std::int64_t none = define(CustomFieldType::kText, "Club2");
    ASSERT_TRUE(fields().OnParticipantAdded(pid));
    EXPECT_EQ(fileValue(shirt, pid), "M");
    EXPECT_EQ(fileValue(off, pid), std::nullopt);
    EXPECT_EQ(fileValue(on, pid), "1");
    EXPECT_EQ(fileValue(none, pid), std::nullopt);

    ASSERT_TRUE(fields().SetDefaultValues(-3));
    expectSame(value(shirt, -3), RString("M"), "dummy default");
    expectSame(value(on, -3), RBool(true), "dummy boolean default");

    // Every field is tried; the error is returned.
    db().failValueWrite = true;
    const PartID later = participant(2);
    EXPECT_FALSE(fields().SetDefaultValues(later));
}

TEST_F(CustomFieldsTest, CopiesBetweenParticipantsAndToTemporaryRecords) {
    const PartID from = participant(1), to = participant(2);
    const std::int64_t shirt = define(CustomFieldType::kText, "Shirt");
    const std::int64_t laps = define(CustomFieldType::kInteger, "Laps");
    ASSERT_TRUE(store(shirt).SaveValue(from, RString("XL")));
    ASSERT_TRUE(store(laps).SaveValue(to, RInt(9)));

    ASSERT_TRUE(fields().CopyForDummy(from, -1));
    expectSame(value(shirt, -1), RString("XL"), "stored value copied");
    expectSame(value(laps, -1), RInt(0), "no stored value: the default");

    // Copy gives the target the source's value or the type default, in the file too.
    ASSERT_TRUE(fields().Copy(from, to));
    EXPECT_EQ(fileValue(shirt, to), "XL");
    expectSame(value(laps, to), RInt(0), "default copied");
    EXPECT_EQ(fileValue(laps, to), "0");
}

TEST_F(CustomFieldsTest, RemovingValuesOfDeletedParticipantsAndTemporaryRecords) {
    const PartID a = participant(1), b = participant(2);
    const std::int64_t shirt = define(CustomFieldType::kText, "Shirt");
    const std::int64_t club = define(CustomFieldType::kText, "Club2");
    for (const std::int64_t f : {shirt, club}) {
        ASSERT_TRUE(store(f).SaveValue(a, RString("A")));
        ASSERT_TRUE(store(f).SaveValue(b, RString("B")));
        ASSERT_TRUE(store(f).SaveValue(-1, RString("D1")));
        ASSERT_TRUE(store(f).SaveValue(-2, RString("D2")));
    }
    ASSERT_TRUE(fields().OnParticipantDeleted({a}));
    expectSame(value(shirt, a), RString(""), "forgotten");
    expectSame(value(shirt, b), RString("B"), "kept");
    ASSERT_TRUE(fields().OnParticipantDeleted({}));
    expectSame(value(club, b), RString(""), "all forgotten");
    expectSame(value(club, -1), RString("D1"), "dummy values untouched");

    fields().RemoveDummy(5);
    expectSame(value(club, -1), RString("D1"), "positive handle: nothing");
    fields().RemoveDummy(-1);
    expectSame(value(club, -1), RString(""), "removed");
    expectSame(value(shirt, -2), RString("D2"), "other dummy kept");
    fields().RemoveDummy(0);
    expectSame(value(shirt, -2), RString(""), "all dummies removed");
}

TEST_F(CustomFieldsTest, IdleValuesGoAndComeBack) {
    const PartID pid = participant(1);
    const std::int64_t shirt = define(CustomFieldType::kText, "Shirt");
    ASSERT_TRUE(store(shirt).SaveValue(pid, RString("XL")));
    ASSERT_TRUE(store(shirt).SaveValue(-1, RString("S")));
    clock().Advance(kValuesCacheTTL + std::chrono::seconds(1));
    fields().ReduceMem();
    EXPECT_TRUE(fields().IsLoaded());
    EXPECT_FALSE(store(shirt).IsLoaded());
    expectSame(value(shirt, pid), RString("XL"), "read again");
    expectSame(value(shirt, -1), RString("S"), "dummy kept");
}

}  // namespace
}  // namespace qelserver::events::memdb::customfields

#include "tavro/pkg/event/newfile/defaultlists.h"

#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::newfile {

namespace {

namespace list = eventmodel::list;
using list::Field;
using list::Filter;
using list::Order;
using Fields = std::vector<Field>;
using Orders = std::vector<Order>;
using Filters = std::vector<Filter>;

constexpr std::int64_t kUnitedStates = 840;
constexpr std::int64_t kFrance = 250;
// Beyond this many laps the live list shows the lap count instead of one selector entry per lap.
constexpr std::int64_t kMaxSelectorLaps = 100;

// What the lists are built for.
struct Ctx {
    std::int64_t type, country, mode, laps;
    const Translation& tr;

    std::string t(std::string_view key) const { return tr.GetItem(key); }
    bool marathon() const { return type == 1 || type == 7; }
};

// ---- column templates ----

Field col(std::string expression, std::string label, std::int64_t responsiveHide = 0) {
    return {.Expression = std::move(expression), .Label = std::move(label), .ResponsiveHide = responsiveHide};
}
Field centred(std::string expression, std::string label, bool bold = false) {
    return {.Expression = std::move(expression), .Label = std::move(label), .Alignment = 2, .FontBold = bold};
}
Field bib(const Ctx& c) { return col("Bib", c.t("YVK_LIST_FIELD_BIB")); }
Field shortBib(const Ctx& c) { return col("Bib", c.t("YVK_LIST_FIELD_BIBSHORT")); }
Field name(const Ctx& c) { return col(c.t("YVK_NEW_UFNAME"), c.t("YVK_LIST_FIELD_LFName")); }
Field nation(const Ctx&) { return col("Nation.Flag", "Nat."); }
Field year(const Ctx& c) {
    return c.country == kUnitedStates ? col("Age", c.t("GEN_FIELDS_AGE")) : col("Year", c.t("YVK_LIST_FIELD_YEAR"));
}
Field sex(const Ctx& c) { return col(c.t("YVK_NEW_UFSEX"), c.t("YVK_LIST_FIELD_SEX")); }
Field ageGroup(const Ctx& c) { return col("AgeGroup.Name", c.t("YVK_LIST_FIELD_AGEGROUPNAME1")); }
Field club(const Ctx& c) { return col("Club", c.t("YVK_LIST_FIELD_CLUB"), 1); }
Field contest(const Ctx& c) { return col("Contest.Name", c.t("YVK_LIST_FIELD_CONTESTNAME")); }
Field timeText(const Ctx& c) { return col("TIMETEXT", c.t("YVK_LIST_FIELD_TIMETEXT1")); }
Field rank(const Ctx& c, std::string_view rankKey) {
    return col(c.t("YVK_NEW_RANKSTATUS") + "([" + c.t(rankKey) + ".p])", c.t("YVK_LIST_FIELD_RANK1"));
}

// ---- sort and filter templates ----

Order by(std::string expression) { return {.Expression = std::move(expression)}; }
Order group(std::string expression, std::int64_t grouping, std::int64_t filterDefault = 0,
            std::string filterLabel = {}) {
    return {.Expression = std::move(expression),
            .Grouping2 = grouping,
            .GroupFilterDefault = filterDefault,
            .GroupFilterLabel = std::move(filterLabel)};
}
// A heading of the presenter lists, in its own size and background.
Order heading(std::string expression, std::int64_t fontSize, bool bold, std::string background) {
    return {.Expression = std::move(expression),
            .Grouping2 = 1,
            .FontSize = fontSize,
            .FontBold = bold,
            .BackgroundColor = std::move(background)};
}
Orders contestGrouping() { return {by("Contest"), group("Contest.Name", 1)}; }
Orders onlineContestGrouping(const Ctx& c) {
    return {by("Contest"), group("Contest.Name", 2, 1, c.t("GEN_LABELS_CONTEST"))};
}
Order sexGroup(const Ctx& c, std::int64_t grouping, std::int64_t filterDefault = 0) {
    return group(c.t("YVK_NEW_UFSEX2"), grouping, filterDefault, c.t("GEN_LABELS_SEX"));
}
Order ageGroupGroup(const Ctx& c, std::int64_t grouping, std::int64_t filterDefault = 0) {
    return group("AgeGroup.Name", grouping, filterDefault, c.t("GEN_LABELS_AGEGROUP"));
}

Filter where(std::string e1, std::string op, std::string e2) {
    return {.Expression1 = std::move(e1), .Operator = std::move(op), .Expression2 = std::move(e2)};
}
Filter orWhere(std::string e1, std::string op, std::string e2) {
    return {
        .OrConjunction = true, .Expression1 = std::move(e1), .Operator = std::move(op), .Expression2 = std::move(e2)};
}
// The ranked participants, and those with a status.
Filters rankedOrStatus(const Ctx& c, std::string_view rankKey) {
    return {where(c.t(rankKey), ">", "0"), orWhere("Status", ">", "0")};
}

template <class T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string contestHeadline(const Ctx& c, std::string_view key) { return c.t(key) + " [Contest.Name]"; }
std::string recordFooter(const Ctx& c) { return c.t("YVK_LIST_DEFAULTFOOTER") + ": [Records]"; }

// The expression of a gap to the leader of a lap race: laps behind, else the time behind.
std::string lapGap(std::string_view rank, std::string_view digits, const Ctx& c) {
    const std::string r(rank);
    return "if([RANK" + r + ".TOP.T6]=T6;GapTimeTop(1;" + r + ";\"-\";\"+mm:ss" + c.t("GEN_DIGITSEP") +
           std::string(digits) + "\");(T6-[RANK" + r + ".TOP.T6]) & \" LAP\")";
}

// ---- time and live columns ----

void timeFields(List& l, const Ctx& c, std::int64_t k) {
    Fields& f = *l.Fields;
    const std::string finish = c.t("YVK_NEW_TNFINISH");
    switch (c.type) {
        case 1:
        case 7:
            if (c.country == kUnitedStates) f.push_back(col(finish + ".PACE", c.t("GEN_FIELDS_PACE")));
            f.push_back(col(finish + ".CHIP", c.t("YVK_NEW_TNNET")));
            f.push_back(col(finish + ".GUN", c.t("YVK_LIST_GROSS"), -1));
            break;
        case 3:
            f.push_back(col(c.t("YVK_NEW_SWIM"), c.t("YVK_NEW_SWIM")));
            f.push_back(col(c.t("YVK_NEW_TRANSITION1"), "T1"));
            f.push_back(col(c.t("YVK_NEW_BIKE"), c.t("YVK_NEW_BIKE")));
            f.push_back(col(c.t("YVK_NEW_TRANSITION2"), "T2"));
            f.push_back(col(c.t("YVK_NEW_RUN"), c.t("YVK_NEW_RUN")));
            f.push_back(
                {.Expression = "TIMETEXT", .Label = c.t("YVK_NEW_TNTOTAL"), .FontBold = true, .ResponsiveHide = -1});
            l.PageFormat = eventmodel::page::Format::kLandscape;
            break;
        case 4: {
            const std::string shooting = c.t("YVK_NEW_TNSHOOTING");
            for (const char* n : {"1", "2", "3", "4"}) f.push_back(col(shooting + n, std::string("S") + n));
            if (c.mode == 0) f.push_back(col(c.t("YVK_NEW_TNPENALTY"), c.t("YVK_NEW_TNPENALTY")));
            f.push_back(col("TIMETEXT", c.t("YVK_NEW_TNTOTAL2"), -1));
            l.PageFormat = eventmodel::page::Format::kLandscape;
            break;
        }
        case 6:
            f.push_back(col(c.t("YVK_NEW_NUMBER"), c.t("YVK_LIST_LAPS"), -1));
            f.push_back(col("TIMETEXT", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
            f.push_back(col(lapGap(std::to_string(k), "kk", c), ""));
            break;
        case 8:
            f.push_back(col("TIMETEXT", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
            f.push_back(col(c.t("YVK_NEW_TNPOINTS"), c.t("YVK_NEW_TNPOINTS")));
            break;
        default:
            f.push_back(col("TIMETEXT", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
    }
}

void liveFields(List& l, const Ctx& c) {
    Fields& f = *l.Fields;
    if (c.marathon()) {
        f.push_back(col("{Selector}.Label", "Split", -1));
        f.push_back(col("{Selector}.CHIP", c.t("YVK_NEW_TNNET")));
        f.push_back(col("{Selector}.GUN", c.t("YVK_LIST_GROSS"), -1));
    } else if (c.type == 6 && c.laps <= kMaxSelectorLaps) {
        f.push_back(col("SelectorName", "Split", -1));
        f.push_back(col("SelectorTimeText", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
        l.SelectorResults = std::vector<list::SelectorResult>{{.ResultID = -1}};
        for (std::int64_t i = 0; i <= c.laps; ++i) l.SelectorResults->push_back({.ResultID = 2000 + i});
    } else if (c.type == 6) {
        f.push_back(col(c.t("YVK_NEW_NUMBER"), c.t("YVK_LIST_LAPS"), -1));
        f.push_back(col("TIMETEXT", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
    } else {
        f.push_back(col("{Selector}.Label", "Split", -1));
        f.push_back(col("{Selector}", c.t("YVK_LIST_FIELD_TIMETEXT1"), -1));
    }
}

// ---- the lists; each builder fills what the row table did not ----

using Builder = void (*)(List&, const Ctx&);

void setLists(List& l, Orders orders, Filters filters, Fields fields) {
    l.Orders = std::move(orders);
    l.Filters = std::move(filters);
    l.Fields = std::move(fields);
}

void participants(List& l, const Ctx& c, std::string lastOrder) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_PARTICIPANTS");
    l.ListFooterText = recordFooter(c);
    setLists(l, join(contestGrouping(), {by(std::move(lastOrder))}), {},
             {bib(c), name(c), nation(c), year(c), sex(c), ageGroup(c), club(c)});
}
void participantsByBib(List& l, const Ctx& c) { participants(l, c, "Bib"); }
void participantsByName(List& l, const Ctx& c) { participants(l, c, "LFName"); }

void addressList(List& l, const Ctx& c) {
    l.PageFormat = eventmodel::page::Format::kLandscape;
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_ADDRESSLIST");
    l.ListFooterText = recordFooter(c);
    setLists(l, {by("LFName")}, {},
             {bib(c), col("LFName", c.t("YVK_LIST_FIELD_LFName")), year(c), sex(c), club(c), contest(c),
              col("Street", c.t("YVK_LIST_FIELD_STREET")), col("ZIP", c.t("YVK_LIST_FIELD_ZIP")),
              col("City", c.t("YVK_LIST_FIELD_CITY"))});
}

void randomList(List& l, const Ctx& c) {
    l.MaxRecords = 25;
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RANDOMLIST");
    setLists(l, {by("Random")}, {}, {bib(c), name(c), year(c), club(c), contest(c)});
}

void clubRegistration(List& l, const Ctx& c) {
    l.HeadLine2 = c.t("YVK_LIST_NAME_CLUBREGISTRATION");
    Order byClub = group("Club", 1);
    byClub.PageBreak = list::PageBreak::kNewPage;
    setLists(l, {byClub, by("Bib")}, {where("Club", "<>", "")},
             {bib(c), name(c), year(c), sex(c), ageGroup(c), contest(c),
              Field{.Expression = "format([EntryFee]; \"s" + c.t("GEN_DIGITSEP") + "kk\") & \" \" & [Event.Currency]",
                    .Label = c.t("GEN_FIELDS_ENTRYFEE"),
                    .Alignment = 3}});
}

void onlineFinal(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTS");
    Orders orders =
        join(onlineContestGrouping(c), {sexGroup(c, 3), by("AgeGroup.OrderPos"), ageGroupGroup(c, 3, 2), by("Status")});
    if (c.marathon()) {
        orders.push_back(by(c.t("YVK_NEW_TNFINISH") + ".DECIMAL"));
    } else if (c.type == 6) {
        orders.push_back({.Expression = c.t("YVK_NEW_NUMBER") + ".DECIMAL", .Descending = true});
        orders.push_back(by("TIME.DECIMAL"));
    } else {
        orders.push_back(by("TIME.DECIMAL"));
    }
    setLists(l, std::move(orders),
             {where("FINISHED", "=", "1"), where("Contest", ">", "0"), orWhere("Status", ">", "0")},
             {col(c.t("YVK_NEW_RANKSTATUS") + "([AutoRank.p])", c.t("YVK_LIST_FIELD_RANK1SHORT")), shortBib(c), name(c),
              nation(c), year(c), club(c)});
    timeFields(l, c, 3);
}

void onlineLive(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTS");
    setLists(l,
             join(onlineContestGrouping(c), {sexGroup(c, 2), by(c.type == 6 ? "SelectorTIMESET" : "{Selector}.TIMESET"),
                                             by("AutoRank"), by(c.t("YVK_NEW_UFNAME"))}),
             {where("Contest", ">", "0")},
             {col("AutoRank.p", c.t("YVK_LIST_FIELD_RANK1SHORT")), shortBib(c), name(c), nation(c), year(c), club(c)});
    liveFields(l, c);
}

void onlineParticipants(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_PARTICIPANTS2");
    setLists(l,
             join(onlineContestGrouping(c),
                  {sexGroup(c, 3, 2), by("AgeGroup.OrderPos"), ageGroupGroup(c, 3, 2), by(c.t("YVK_NEW_UFNAME"))}),
             {where("Contest", ">", "0")}, {shortBib(c), name(c), nation(c), year(c), sex(c), ageGroup(c), club(c)});
}

void resultList(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTLIST");
    l.ListFooterText = recordFooter(c);
    setLists(l, join(contestGrouping(), {by("Status"), by(c.t("YVK_NEW_TOTALRANK"))}),
             rankedOrStatus(c, "YVK_NEW_TOTALRANK"),
             {rank(c, "YVK_NEW_TOTALRANK"), bib(c), name(c), nation(c), year(c), sex(c), ageGroup(c), club(c)});
    timeFields(l, c, 1);
}

void resultListBySex(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTLISTMF");
    l.ListFooterText = recordFooter(c);
    setLists(l, join(contestGrouping(), {sexGroup(c, 2), by("Status"), by(c.t("YVK_NEW_MFRANK"))}),
             rankedOrStatus(c, "YVK_NEW_MFRANK"),
             {rank(c, "YVK_NEW_MFRANK"), bib(c), name(c), nation(c), year(c), ageGroup(c), club(c)});
    timeFields(l, c, 2);
}

void resultListByAgeGroup(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTLISTAG");
    l.ListFooterText = recordFooter(c);
    setLists(l,
             join(contestGrouping(),
                  {by("Sex"), by("AgeGroup.OrderPos"), ageGroupGroup(c, 2), by("Status"), by(c.t("YVK_NEW_AGRANK"))}),
             rankedOrStatus(c, "YVK_NEW_AGRANK"),
             {rank(c, "YVK_NEW_AGRANK"), bib(c), name(c), nation(c), year(c), club(c)});
    timeFields(l, c, 3);
}

void winners(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_WINNER");
    const std::string mf = c.t("YVK_NEW_MFRANK");
    setLists(l, join(contestGrouping(), {group(c.t("YVK_NEW_UFSEX2"), 1), by("Status"), by(mf)}),
             {where(mf, ">", "0"), where(mf, "<=", "3")},
             {rank(c, "YVK_NEW_MFRANK"), bib(c), name(c), nation(c), year(c), ageGroup(c), club(c)});
    timeFields(l, c, 2);
}

void ageGroupWinners(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_RESULTLISTAGWINNER");
    const std::string ag = c.t("YVK_NEW_AGRANK");
    setLists(
        l,
        join(contestGrouping(), {by("Sex"), by("AgeGroup.OrderPos"), group("AgeGroup.Name", 1), by("Status"), by(ag)}),
        {where(ag, ">", "0"), where(ag, "<=", "3")},
        {rank(c, "YVK_NEW_AGRANK"), bib(c), name(c), nation(c), year(c), sex(c), club(c)});
    timeFields(l, c, 3);
}

void presenter(List& l, const Ctx& c, std::string_view nameKey, bool topFive) {
    l.HeadLine2 = contestHeadline(c, nameKey);
    l.FontSize = 13;
    l.LineSpacing = eventmodel::decimal::Decimal::FromRaw(13000);
    const std::string mf = c.t("YVK_NEW_MFRANK");
    Filters filters{where(mf, ">", "0")};
    if (topFive) filters.push_back(where(mf, "<=", "5"));
    setLists(l,
             {by("Contest"), heading("Contest.Name", 16, true, "#DDDDDD"),
              heading(c.t("YVK_NEW_UFSEX2"), 14, false, "#EEEEEE"), by("Status"), by(mf)},
             std::move(filters),
             {rank(c, "YVK_NEW_MFRANK"), bib(c), name(c), nation(c), year(c), ageGroup(c), club(c)});
    timeFields(l, c, 2);
    if (c.marathon()) l.Fields->push_back(col(c.t("YVK_NEW_TNFINISH") + ".Gender.GapTop", ""));
}
void presenterList(List& l, const Ctx& c) { presenter(l, c, "YVK_LIST_NAME_PRESENTER", false); }
void topFive(List& l, const Ctx& c) { presenter(l, c, "YVK_LIST_NAME_TOP5", true); }

void teamResults(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMRESULTS");
    Fields fields{bib(c), name(c), timeText(c)};
    if (c.type == 8) {
        fields.push_back(col(c.t("YVK_NEW_TNPOINTS"), c.t("YVK_NEW_TNPOINTS")));
    } else {
        fields.push_back(ageGroup(c));
        fields.push_back(year(c));
    }
    setLists(l,
             join(contestGrouping(),
                  {by("TS1.Rank"),
                   group(R"([TS1.Rank.P] & "///" & [Club] & " " & [TS1.TeamNumber] & "///" & [TS1.TimeText1])", 1),
                   by("TS1.Position")}),
             {where("TS1.Rank", ">", "0")}, std::move(fields));
}

void teamResults2(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMRESULTS2");
    setLists(l,
             join(contestGrouping(),
                  {sexGroup(c, 2), by("TS2.Rank"),
                   group(R"([TS2.Rank] & ".///" & [Club] & " " & [TS2.TeamNumber] & "///" & [TS2.TimeText1])", 1),
                   by("TS2.Position")}),
             {where("TS2.Rank", ">", "0")}, {bib(c), name(c), timeText(c), ageGroup(c), year(c)});
}

// ---- the French results export ----

struct ExportColumn {
    const char* expression;
    const char* label;
    const char* label2;
};
constexpr ExportColumn kFrenchExport[] = {
    {"BIB", "Numéro de dossard", "NumDossard"},
    {"if(len([License])<=9;[License])", "Num Licence", "Licence"},
    {"removeAccents([LASTNAME])", "Nom", "Nom"},
    {"removeAccents([FIRSTNAME])", "Prénom", "Prenom"},
    {"NATION.IOCNAME", "Nationalité", "Nationalite"},
    {R"(if([DateOfBirth]>0;Date( "dd/mm/yyyy"; [DateOfBirth])))", "Date de Naissance", "DateNaissance"},
    {"SexeMF", "Sexe athlète", "Sexe"},
    {"Left([AgeGroup.NameShort]; 2)", "Catégorie athlète", "Categorie"},
    {"", "j'autorise l'affichage de mon résu", "RGPD"},
    {"CLUB", "Nom de l'Equipe", "NomEquipe"},
    {"", "numéro d'équipe", "NumEquipe"},
    {"CONTEST.LENGTH", "Distance", "DistanceEpreuve"},
    {"", "Durée", "DureeEpreuve"},
    {"RANK1", "Place", "Place"},
    {R"(format([Arrivée.Gun.Rounded]; "hmmss"))", "Perf", "Perf"},
    {"", "Perf réelle", "PerfReelle"},
    {"", "Ordre d'édition de la sous-épreuve dans l'interface", "OrdreEditionSousEpreuve"},
    {R"(switch([CatégorieRelais]="Hommes";"M";[CatégorieRelais]="Femmes";"F";[CatégorieRelais]="Mixte";"X"))",
     "Catégorie de l'équipe", "CategorieEquipe"},
    {"", "Sexe de l'équipe", "SexeEquipe"},
    {"", "Perf Parcours cumulée", "PerfCumulee"},
    {"", "Perf Athlète", "PerfAthlete"},
    {"", "Qualif", "Qualif"},
    {"", "Numéro FFA du club de l'athlète", "STRCODNUMClubAthlete"},
    {"", "Info libre", "InformationLibre"},
    {"", "Code FFA de l'équipe", "STRCODNUMClubEquipe"},
    {"", "Lettre de l'Equipe (interclub)", "LettreEquipe"},
    {"", "Challenge", "ChallengeEquipe"},
    {"", "Code Epreuve FFA", "CodeAppel"},
    {R"("Généré par ZELVAR 14")", "Libellé complémentaire épreuve", "NomEpreuve"},
    {"", "Ordre d'édition de l'épreuve dans l'interface", "OrdreEditionEpreuve"},
    {"", "Catégorie de l'épreuve", "CatégorieEp"},
    {"", "Sexe de l'épreuve", "SexeEpreuve"},
    {"", "Commentaire épreuve", "CommentaireEpreuve"},
    {"", "Code FFA sous épreuve", "CodeAppelSousEpreuve"},
    {"", "Libellé complémentaire sous épreuve", "NomSousEpreuve"},
    {"", "Type de Cross", "TypeCross"},
    {"", "Nom InterClub", "NomInterClub"},
    {"", "Sexe InterClub", "CodeSexeInterClub"},
    {"", "Catégorie InterClub", "CategorieInterClub"},
    {"", "Ordre dans le relais", "OrdreRelaiAthlete"},
};

void frenchExport(List& l, const Ctx&) {
    l.HeadLine2 = "Export logica [Contest.Name]";
    l.Remarks =
        "Sélectionnez le séparateur (tab) et l'Encodage UTF-8, enregistrez votre fichier au format \"TXT\".\n"
        "Après création, ouvrez votre fichier texte et rajouter une ligne vide en première ligne.\n"
        "Faire précéder le nom du fichier résultats par \"elog\"\n"
        "Penser à changer le Code Epreuve FFA !\n"
        "\"Sexe de l'equipe\" et \"Ordre dans le relais\" - obligatoire sur les Ekiden";
    Fields fields;
    for (const ExportColumn& e : kFrenchExport)
        fields.push_back({.Expression = e.expression, .Label = e.label, .Label2 = e.label2});
    setLists(l, {by("RANK1")}, {where("RANK1", ">", "0"), where("Status", "=", "0")}, std::move(fields));
}

// ---- the lap race ----

void lapResults(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_LAPRESULTLIST");
    l.ListFooterText = recordFooter(c);
    l.PageFormat = eventmodel::page::Format::kLandscape;
    setLists(l, join(contestGrouping(), {sexGroup(c, 2), by("Status"), by(c.t("YVK_NEW_MFRANK"))}),
             rankedOrStatus(c, "YVK_NEW_MFRANK"),
             {rank(c, "YVK_NEW_MFRANK"), bib(c), name(c), year(c), sex(c), club(c),
              centred(c.t("YVK_NEW_NUMBER"), c.t("YVK_LIST_LAPS"), true), col(c.t("YVK_NEW_MIN"), "Min."),
              col(c.t("YVK_NEW_AVG"), "Avg."), col(c.t("YVK_NEW_MAX"), "Max."), col("TIMETEXT", c.t("YVK_NEW_TNTOTAL")),
              col(lapGap("2", "k", c), "")});
}

void lapDetails(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_LAPDETAILS");
    l.Columns = 2;
    l.MultiplierField = c.t("YVK_NEW_NUMBER");
    Order perParticipant = group("[BIB] & \"///\" & [" + c.t("YVK_NEW_UFNAME") + "] & \"///\" & [" +
                                     c.t("YVK_NEW_NUMBER") + "] & \" " + c.t("YVK_LIST_LAPS") + "\"",
                                 1);
    perParticipant.PageBreak = list::PageBreak::kNewPage;
    const std::string passings = "[" + c.t("YVK_NEW_TNSTART") + "_" + c.t("YVK_NEW_TNLAP");
    setLists(l, {by("Bib"), std::move(perParticipant)}, {where(c.t("YVK_NEW_TOTALRANK"), ">", "0")},
             {col("{n}", "#"), col(passings + ".Read{n}Text]", c.t("YVK_NEW_TNMEASUREMENT")),
              col(passings + ".Lap{n}Text]", c.t("YVK_NEW_LAP"))});
}

void liveLeaderboard(List& l, const Ctx& c) {
    l.HeadLine2 = "Live Leaderboard [Contest.Name]";
    l.PageFormat = eventmodel::page::Format::kLandscape;
    l.MaxRecords = 20;
    l.FontSize = 13;
    l.LineSpacing = eventmodel::decimal::Decimal::FromRaw(13000);
    const std::string total = c.t("YVK_NEW_TOTALRANK");
    setLists(l, {by("Contest"), heading("Contest.Name", 16, true, "#EEEEEE"), by("Status"), by(total)},
             {where(total, ">", "0")},
             {rank(c, "YVK_NEW_TOTALRANK"), bib(c), name(c), nation(c), year(c), sex(c), club(c),
              centred(c.t("YVK_NEW_NUMBER"), c.t("YVK_LIST_LAPS"), true),
              Field{.Expression = "TIMETEXT", .Label = c.t("YVK_NEW_TNTOTAL"), .FontBold = true},
              col(c.t("YVK_NEW_LAST"), c.t("YVK_NEW_LAST2")), col(lapGap("1", "k", c), "")});
}

// ---- team lap events ----

void teamList(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMLIST");
    setLists(l, join(onlineContestGrouping(c), {group("Club", 1), by("Bib")}), {where("Club", "<>", "")},
             {bib(c), name(c), year(c), sex(c)});
}

Fields teamStandingColumns(const Ctx& c, std::string lapsField) {
    return {col("TS1.Rank.P", c.t("YVK_NEW_TOTALRANK")),
            col("Club", c.t("YVK_LIST_FIELD_CLUB")),
            centred(std::move(lapsField), c.t("YVK_NEW_LAPS")),
            col("TS1.TeamLaps.Min", c.t("YVK_LIST_MIN")),
            col("TS1.TeamLaps.Avg", c.t("YVK_LIST_AVG")),
            col("TS1.TeamLaps.Max", c.t("YVK_LIST_MAX")),
            col("TS1.TeamLaps.Lemans", "Lemans"),
            col("TS1.TeamLaps.Total", c.t("YVK_LIST_SUM"))};
}

Fields teamMemberColumns(const Ctx& c, std::string bibField, std::string lapsField) {
    return {col(std::move(bibField), c.t("YVK_LIST_FIELD_BIB")),
            name(c),
            centred(std::move(lapsField), c.t("YVK_LIST_LAPS")),
            centred("TS1.Laps.Stages", c.t("YVK_LIST_ETAPS")),
            col("TS1.Laps.Min", c.t("YVK_LIST_MIN")),
            col("TS1.Laps.Avg", c.t("YVK_LIST_AVG")),
            col("TS1.Laps.Max", c.t("YVK_LIST_MAX")),
            col("TS1.Laps.Lemans", "Lemans"),
            col("TS1.Laps.Sum", c.t("YVK_LIST_SUM"))};
}

// The big presenter type of the team lists.
void presenterSizes(List& l) {
    l.ColumnHeadsFontSize = 18;
    l.FontSize = 18;
    l.HeadLine1FontSize = 20;
    l.HeadLine2FontSize = 20;
    l.LineSpacing = eventmodel::decimal::Decimal::FromRaw(12000);
}

std::string teamHeading(const Ctx& c) {
    return R"([TS1.Rank.P] & "///" & [Club] & " " & [TS1.TeamLaps.Total] & "///" & [TS1.TeamLaps.Count] & " )" +
           c.t("YVK_NEW_LAPS") + "\"";
}

void teamStandings(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMEVENT2");
    setLists(l, join(contestGrouping(), {by("TS1.Rank")}), {where("TS1.Position", "=", "1")},
             teamStandingColumns(c, "TS1.TeamLaps.Count"));
}

void teamStandingsPresenter(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMEVENT2");
    presenterSizes(l);
    setLists(l, {by("Contest"), heading("Contest.Name", 16, true, "#EEEEEE"), by("TS1.Rank")},
             {where("TS1.Position", "=", "1"), where("TS1.Rank", "<=", "5")},
             teamStandingColumns(c, "TS1.TeamLaps.Number"));
}

void teamMembers(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMEVENT");
    setLists(l, join(contestGrouping(), {by("TS1.Rank"), group(teamHeading(c), 1), by("TS1.Position")}),
             {where("TS1.Rank", ">", "0")}, teamMemberColumns(c, "Bib", "TS1.Laps.Count"));
}

void teamMembersPresenter(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_TEAMEVENT");
    presenterSizes(l);
    setLists(l,
             {by("Contest"), heading("Contest.Name", 16, true, "#DDDDDD"), by("TS1.Rank"),
              heading(teamHeading(c), 16, true, "#EEEEEE"), by("TS1.Position")},
             {where("TS1.Rank", ">", "0"), where("TS1.Rank", "<=", "3")},
             teamMemberColumns(c, R"([Bib] & if([TS1.Laps.Active];" *";""))", "TS1.Laps.Number"));
}

void teamLapDetails(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_LAPRESULTLIST");
    l.Columns = 2;
    l.MultiplierField = "TS1.TeamLaps.Count";
    setLists(l, join(contestGrouping(), {by("TS1.Rank")}),
             {where("TS1.Rank", ">", "0"), where("TS1.Position", "=", "1")},
             {col("{n}", "#"), col("[TS1.TeamLap({n}).TOD]", c.t("YVK_NEW_TNMEASUREMENT")),
              col("[TS1.TeamLap({n})]", c.t("YVK_NEW_LAP")), col("[TS1.TeamLap({n}).P.Bib]", c.t("YVK_LIST_FIELD_BIB")),
              col("[TS1.TeamLap({n}).P.LFName]", c.t("YVK_LIST_FIELD_LFName"))});
}

void shortestLaps(List& l, const Ctx& c) {
    l.HeadLine2 = contestHeadline(c, "YVK_LIST_NAME_CHECKMINLAP");
    setLists(
        l, join(contestGrouping(), {by("TS1.Laps.Min")}), {},
        {col("Club", c.t("YVK_LIST_FIELD_CLUB")), centred("TS1.Laps.Count", c.t("YVK_LIST_LAPS")),
         col("TS1.Laps.Min", c.t("YVK_LIST_MIN")), col("TS1.Laps.Avg", c.t("YVK_LIST_AVG")),
         col("TS1.Laps.Max", c.t("YVK_LIST_MAX")),
         col(R"(round(100*[TS1.Laps.Min]/[TS1.Laps.Avg]) & "%")", c.t("YVK_LIST_MIN") + "/" + c.t("YVK_LIST_AVG"))});
}

// ---- the row table, in save order ----

bool always(const Ctx&) { return true; }
bool notTeamLaps(const Ctx& c) { return c.type != 5; }
bool secondTeamScore(const Ctx& c) { return c.type != 5 && c.type != 8; }
bool frenchMarathon(const Ctx& c) { return c.country == kFrance && c.marathon(); }
bool lapRace(const Ctx& c) { return c.type == 6; }
bool teamLaps(const Ctx& c) { return c.type == 5; }

struct Row {
    const char* no;
    const char* category;  // translation key
    const char* name;      // translation key, or the fixed name part when fixed is set
    const char* suffix;
    bool fixed;
    bool (*when)(const Ctx&);
    Builder build;
};

constexpr const char* kParticipants = "YVK_LIST_CATPARTICIPANTS";
constexpr const char* kOnline = "YVK_LIST_CATONLINE";
constexpr const char* kResults = "YVK_LIST_CATRESULTS";
constexpr const char* kPresenter = "YVK_LIST_CATPRESENTERANNOUNCER";
constexpr const char* kCheck = "YVK_LIST_CATCHECK";

constexpr Row kRows[] = {
    {"1", kParticipants, "YVK_LIST_NAME_PARTICIPANTS", " 123", false, always, participantsByBib},
    {"2", kParticipants, "YVK_LIST_NAME_PARTICIPANTS", " ABC", false, always, participantsByName},
    {"3", kParticipants, "YVK_LIST_NAME_ADDRESSLIST", "", false, always, addressList},
    {"4", kParticipants, "YVK_LIST_NAME_RANDOMLIST", "", false, always, randomList},
    {"5", kParticipants, "YVK_LIST_NAME_CLUBREGISTRATION", "", false, always, clubRegistration},
    {"6", kOnline, "YVK_LIST_NAME_RESULTLISTFINAL", "", false, notTeamLaps, onlineFinal},
    {"7", kOnline, "YVK_LIST_NAME_RESULTSLIVE", "", false, notTeamLaps, onlineLive},
    {"8", kOnline, "YVK_LIST_NAME_PARTICIPANTS2", "", false, notTeamLaps, onlineParticipants},
    {"9", kResults, "YVK_LIST_NAME_RESULTLIST", "", false, notTeamLaps, resultList},
    {"10", kResults, "YVK_LIST_NAME_RESULTLISTMF", "", false, notTeamLaps, resultListBySex},
    {"11", kResults, "YVK_LIST_NAME_RESULTLISTAG", "", false, notTeamLaps, resultListByAgeGroup},
    {"12", kResults, "YVK_LIST_NAME_WINNER", "", false, notTeamLaps, winners},
    {"13", kResults, "YVK_LIST_NAME_RESULTLISTAGWINNER", "", false, notTeamLaps, ageGroupWinners},
    {"14", kPresenter, "YVK_LIST_NAME_PRESENTER", "", false, notTeamLaps, presenterList},
    {"15", kPresenter, "YVK_LIST_NAME_TOP5", "", false, notTeamLaps, topFive},
    {"16", kResults, "YVK_LIST_NAME_TEAMRESULTS", "", false, notTeamLaps, teamResults},
    {"17", kResults, "YVK_LIST_NAME_TEAMRESULTS2", "", false, secondTeamScore, teamResults2},
    {"18", kResults, "Export e-Logica", "", true, frenchMarathon, frenchExport},
    {"19", kResults, "YVK_LIST_NAME_LAPRESULTLIST", "", false, lapRace, lapResults},
    {"20", kOnline, "YVK_LIST_NAME_LAPDETAILS", "", false, lapRace, lapDetails},
    {"21", kPresenter, "Live Leaderboard", "", true, lapRace, liveLeaderboard},
    {"T1", kOnline, "YVK_LIST_NAME_TEAMLIST", "", false, teamLaps, teamList},
    {"T2", kOnline, "YVK_LIST_NAME_TEAMEVENT2", "", false, teamLaps, teamStandings},
    {"T3", kPresenter, "YVK_LIST_NAME_TEAMEVENT2", "", false, teamLaps, teamStandingsPresenter},
    {"T4", kOnline, "YVK_LIST_NAME_TEAMEVENT", "", false, teamLaps, teamMembers},
    {"T5", kPresenter, "YVK_LIST_NAME_TEAMEVENT", "", false, teamLaps, teamMembersPresenter},
    {"T6", kOnline, "YVK_LIST_NAME_LAPDETAILS", "", false, teamLaps, teamLapDetails},
    {"T7", kCheck, "YVK_LIST_NAME_CHECKMINLAP", "", false, teamLaps, shortestLaps},
};

// What DefaultLists looks up; kept beside the row table for translators and tests.
constexpr std::string_view kTranslationKeys[] = {
    "GEN_DIGITSEP",
    "GEN_FIELDS_AGE",
    "GEN_FIELDS_ENTRYFEE",
    "GEN_FIELDS_PACE",
    "GEN_LABELS_AGEGROUP",
    "GEN_LABELS_CONTEST",
    "GEN_LABELS_SEX",
    "YVK_LIST_AVG",
    "YVK_LIST_CATCHECK",
    "YVK_LIST_CATONLINE",
    "YVK_LIST_CATPARTICIPANTS",
    "YVK_LIST_CATPRESENTERANNOUNCER",
    "YVK_LIST_CATRESULTS",
    "YVK_LIST_DEFAULTFOOTER",
    "YVK_LIST_ETAPS",
    "YVK_LIST_FIELD_AGEGROUPNAME1",
    "YVK_LIST_FIELD_BIB",
    "YVK_LIST_FIELD_BIBSHORT",
    "YVK_LIST_FIELD_CITY",
    "YVK_LIST_FIELD_CLUB",
    "YVK_LIST_FIELD_CONTESTNAME",
    "YVK_LIST_FIELD_LFNAME",
    "YVK_LIST_FIELD_RANK1",
    "YVK_LIST_FIELD_RANK1SHORT",
    "YVK_LIST_FIELD_SEX",
    "YVK_LIST_FIELD_STREET",
    "YVK_LIST_FIELD_TIMETEXT1",
    "YVK_LIST_FIELD_YEAR",
    "YVK_LIST_FIELD_ZIP",
    "YVK_LIST_GROSS",
    "YVK_LIST_LAPS",
    "YVK_LIST_MAX",
    "YVK_LIST_MIN",
    "YVK_LIST_NAME_ADDRESSLIST",
    "YVK_LIST_NAME_CHECKMINLAP",
    "YVK_LIST_NAME_CLUBREGISTRATION",
    "YVK_LIST_NAME_LAPDETAILS",
    "YVK_LIST_NAME_LAPRESULTLIST",
    "YVK_LIST_NAME_PARTICIPANTS",
    "YVK_LIST_NAME_PARTICIPANTS2",
    "YVK_LIST_NAME_PRESENTER",
    "YVK_LIST_NAME_RANDOMLIST",
    "YVK_LIST_NAME_RESULTLIST",
    "YVK_LIST_NAME_RESULTLISTAG",
    "YVK_LIST_NAME_RESULTLISTAGWINNER",
    "YVK_LIST_NAME_RESULTLISTFINAL",
    "YVK_LIST_NAME_RESULTLISTMF",
    "YVK_LIST_NAME_RESULTS",
    "YVK_LIST_NAME_RESULTSLIVE",
    "YVK_LIST_NAME_TEAMEVENT",
    "YVK_LIST_NAME_TEAMEVENT2",
    "YVK_LIST_NAME_TEAMLIST",
    "YVK_LIST_NAME_TEAMRESULTS",
    "YVK_LIST_NAME_TEAMRESULTS2",
    "YVK_LIST_NAME_TOP5",
    "YVK_LIST_NAME_WINNER",
    "YVK_LIST_SUM",
    "YVK_NEW_AGRANK",
    "YVK_NEW_AVG",
    "YVK_NEW_BIKE",
    "YVK_NEW_LAP",
    "YVK_NEW_LAPS",
    "YVK_NEW_LAST",
    "YVK_NEW_LAST2",
    "YVK_NEW_MAX",
    "YVK_NEW_MFRANK",
    "YVK_NEW_MIN",
    "YVK_NEW_NUMBER",
    "YVK_NEW_RANKSTATUS",
    "YVK_NEW_RUN",
    "YVK_NEW_SWIM",
    "YVK_NEW_TNFINISH",
    "YVK_NEW_TNLAP",
    "YVK_NEW_TNMEASUREMENT",
    "YVK_NEW_TNNET",
    "YVK_NEW_TNPENALTY",
    "YVK_NEW_TNPOINTS",
    "YVK_NEW_TNSHOOTING",
    "YVK_NEW_TNSTART",
    "YVK_NEW_TNTOTAL",
    "YVK_NEW_TNTOTAL2",
    "YVK_NEW_TOTALRANK",
    "YVK_NEW_TRANSITION1",
    "YVK_NEW_TRANSITION2",
    "YVK_NEW_UFNAME",
    "YVK_NEW_UFSEX",
    "YVK_NEW_UFSEX2",
};

}  // namespace

std::span<const std::string_view> TranslationKeys() { return kTranslationKeys; }

void addTimeFields(List& list, std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t k,
                   const Translation& translation) {
    if (!list.Fields) list.Fields.emplace();
    timeFields(list, Ctx{eventType, country, mode, 0, translation}, k);
}

std::vector<List> DefaultLists(std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t laps,
                               const Translation& translation) {
    const Ctx c{eventType, country, mode, laps, translation};
    std::vector<List> out;
    for (const Row& row : kRows) {
        if (!row.when(c)) continue;
        std::string name = c.t(row.category) + "|" + (row.fixed ? std::string(row.name) : c.t(row.name)) + row.suffix;
        List l = lists::NewList(name);
        row.build(l, c);
        out.push_back(std::move(l));
    }
    return out;
}

lib::log::errors::Error defaultLists(const lists::Command& lists, std::int64_t eventType, std::int64_t country,
                                     std::int64_t mode, std::int64_t laps, const Translation& translation) {
    std::string saved;
    for (List& l : DefaultLists(eventType, country, mode, laps, translation)) {
        const std::string name = l.Name;
        if (auto err = lists.Save(std::move(l), nullptr)) {
            return lib::log::errors::WithMsg(std::move(err),
                                             "saving default list \"" + name + "\" failed" +
                                                 (saved.empty() ? "" : " (saved before: " + saved + ")"));
        }
        saved += (saved.empty() ? "\"" : ", \"") + name + "\"";
    }
    return {};
}

}  // namespace tavro::event::newfile

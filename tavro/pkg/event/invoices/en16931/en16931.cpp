#include "tavro/pkg/event/invoices/en16931/en16931.h"

#include "lib/helpers/xmlwriter.h"

namespace tavro::event::invoices::en16931 {

namespace {

using lib::helpers::XMLWriter;

void dateTime(XMLWriter& w, const char* name, const DateTimeString& d) {
    w.Start(name);
    w.Start("udt:DateTimeString");
    w.Attr("format", d.Format);
    w.Text(d.Value);
    w.End();
    w.End();
}

void leafIfSet(XMLWriter& w, const char* name, const std::string& text) {
    if (!text.empty()) w.Leaf(name, text);
}

void party(XMLWriter& w, const char* name, const TradeParty& p) {
    w.Start(name);
    if (p.ID) w.Leaf("ram:ID", *p.ID);
    w.Leaf("ram:Name", p.Name);
    w.Start("ram:PostalTradeAddress");
    leafIfSet(w, "ram:PostcodeCode", p.PostalTradeAddress.PostcodeCode);
    leafIfSet(w, "ram:LineOne", p.PostalTradeAddress.LineOne);
    leafIfSet(w, "ram:LineTwo", p.PostalTradeAddress.LineTwo);
    leafIfSet(w, "ram:CityName", p.PostalTradeAddress.CityName);
    leafIfSet(w, "ram:CountryID", p.PostalTradeAddress.CountryID);
    w.End();
    for (const auto& r : p.TaxRegistrations) {
        w.Start("ram:SpecifiedTaxRegistration");
        w.Start("ram:ID");
        w.Attr("schemeID", r.SchemeID);
        w.Text(r.ID);
        w.End();
        w.End();
    }
    w.End();
}

void lineItem(XMLWriter& w, const LineItem& l) {
    w.Start("ram:IncludedSupplyChainTradeLineItem");
    w.Start("ram:AssociatedDocumentLineDocument");
    w.Leaf("ram:LineID", l.LineID);
    w.End();
    w.Start("ram:SpecifiedTradeProduct");
    w.Leaf("ram:SellerAssignedID", l.SellerAssignedID);
    w.Leaf("ram:Name", l.Name);
    w.End();
    w.Start("ram:SpecifiedLineTradeAgreement");
    w.Start("ram:GrossPriceProductTradePrice");
    w.Leaf("ram:ChargeAmount", l.GrossPriceChargeAmount);
    w.End();
    w.Start("ram:NetPriceProductTradePrice");
    w.Leaf("ram:ChargeAmount", l.NetPriceChargeAmount);
    w.End();
    w.End();
    w.Start("ram:SpecifiedLineTradeDelivery");
    w.Start("ram:BilledQuantity");
    w.Attr("unitCode", l.UnitCode);
    w.Text(l.BilledQuantity);
    w.End();
    w.End();
    w.Start("ram:SpecifiedLineTradeSettlement");
    w.Start("ram:ApplicableTradeTax");
    w.Leaf("ram:TypeCode", l.Tax.TypeCode);
    w.Leaf("ram:CategoryCode", l.Tax.CategoryCode);
    w.Leaf("ram:RateApplicablePercent", l.Tax.RateApplicablePercent);
    w.End();
    w.Start("ram:SpecifiedTradeSettlementLineMonetarySummation");
    w.Leaf("ram:LineTotalAmount", l.LineTotalAmount);
    w.End();
    w.End();
    w.End();
}

void creditorAccount(XMLWriter& w, const FinancialAccount& a) {
    w.Start("ram:PayeePartyCreditorFinancialAccount");
    w.Leaf("ram:IBANID", a.IBANID);
    w.Leaf("ram:AccountName", a.AccountName);
    w.End();
}

void settlement(XMLWriter& w, const HeaderTradeSettlement& s) {
    w.Start("ram:ApplicableHeaderTradeSettlement");
    if (s.PaymentReference) w.Leaf("ram:PaymentReference", *s.PaymentReference);
    w.Leaf("ram:InvoiceCurrencyCode", s.InvoiceCurrencyCode);
    w.Start("ram:SpecifiedTradeSettlementPaymentMeans");
    w.Leaf("ram:TypeCode", s.PaymentMeans.TypeCode);
    if (s.PaymentMeans.PayeePartyCreditorFinancialAccount)
        creditorAccount(w, *s.PaymentMeans.PayeePartyCreditorFinancialAccount);
    if (s.PaymentMeans.PayeeSpecifiedCreditorFinancialInstitutionBICID) {
        w.Start("ram:PayeeSpecifiedCreditorFinancialInstitution");
        w.Leaf("ram:BICID", *s.PaymentMeans.PayeeSpecifiedCreditorFinancialInstitutionBICID);
        w.End();
    }
    if (s.PaymentMeans.PayerPartyDebtorFinancialAccountIBANID) {
        w.Start("ram:PayerPartyDebtorFinancialAccount");
        w.Leaf("ram:IBANID", *s.PaymentMeans.PayerPartyDebtorFinancialAccountIBANID);
        w.End();
    }
    w.End();
    for (const auto& t : s.ApplicableTradeTax) {
        w.Start("ram:ApplicableTradeTax");
        w.Leaf("ram:CalculatedAmount", t.CalculatedAmount);
        w.Leaf("ram:TypeCode", t.TypeCode);
        w.Leaf("ram:BasisAmount", t.BasisAmount);
        w.Leaf("ram:CategoryCode", t.CategoryCode);
        w.Leaf("ram:RateApplicablePercent", t.RateApplicablePercent);
        w.End();
    }
    if (s.SpecifiedTradePaymentTerms) {
        w.Start("ram:SpecifiedTradePaymentTerms");
        if (s.SpecifiedTradePaymentTerms->DueDateDateTime)
            dateTime(w, "ram:DueDateDateTime", *s.SpecifiedTradePaymentTerms->DueDateDateTime);
        if (s.SpecifiedTradePaymentTerms->DirectDebitMandateID)
            w.Leaf("ram:DirectDebitMandateID", *s.SpecifiedTradePaymentTerms->DirectDebitMandateID);
        w.End();
    }
    const MonetarySummation& m = s.MonetarySummation;
    w.Start("ram:SpecifiedTradeSettlementHeaderMonetarySummation");
    w.Leaf("ram:LineTotalAmount", m.LineTotalAmount);
    w.Leaf("ram:ChargeTotalAmount", m.ChargeTotalAmount);
    w.Leaf("ram:AllowanceTotalAmount", m.AllowanceTotalAmount);
    w.Leaf("ram:TaxBasisTotalAmount", m.TaxBasisTotalAmount);
    w.Start("ram:TaxTotalAmount");
    w.Attr("currencyID", m.TaxTotalCurrencyID);
    w.Text(m.TaxTotalAmount);
    w.End();
    w.Leaf("ram:GrandTotalAmount", m.GrandTotalAmount);
    w.Leaf("ram:TotalPrepaidAmount", m.TotalPrepaidAmount);
    w.Leaf("ram:DuePayableAmount", m.DuePayableAmount);
    w.End();
    w.End();
}

}  // namespace

std::string Marshal(const EInvoice& e) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
    out.reserve(4096 + e.LineItems.size() * 1200);
    XMLWriter w(out, {.lineEnd = "\n", .indent = "\t"});
    w.Start("rsm:CrossIndustryInvoice");
    w.Attr("xmlns:rsm", "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100");
    w.Attr("xmlns:qdt", "urn:un:unece:uncefact:data:standard:QualifiedDataType:100");
    w.Attr("xmlns:ram", "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100");
    w.Attr("xmlns:xs", "http://www.w3.org/2001/XMLSchema");
    w.Attr("xmlns:udt", "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100");

    w.Start("rsm:ExchangedDocumentContext");
    w.Start("ram:GuidelineSpecifiedDocumentContextParameter");
    w.Leaf("ram:ID", e.GuidelineID);
    w.End();
    w.End();

    w.Start("rsm:ExchangedDocument");
    w.Leaf("ram:ID", e.ExchangedDocument.ID);
    w.Leaf("ram:TypeCode", e.ExchangedDocument.TypeCode);
    dateTime(w, "ram:IssueDateTime", e.ExchangedDocument.IssueDateTime);
    if (e.ExchangedDocument.Note) {
        w.Start("ram:IncludedNote");
        w.Leaf("ram:Content", e.ExchangedDocument.Note->Content);
        w.Leaf("ram:SubjectCode", e.ExchangedDocument.Note->SubjectCode);
        w.End();
    }
    w.End();

    w.Start("rsm:SupplyChainTradeTransaction");
    for (const auto& l : e.LineItems) lineItem(w, l);
    w.Start("ram:ApplicableHeaderTradeAgreement");
    if (e.BuyerReference) w.Leaf("ram:BuyerReference", *e.BuyerReference);
    party(w, "ram:SellerTradeParty", e.SellerTradeParty);
    party(w, "ram:BuyerTradeParty", e.BuyerTradeParty);
    w.End();
    w.Start("ram:ApplicableHeaderTradeDelivery");
    w.Start("ram:ActualDeliverySupplyChainEvent");
    dateTime(w, "ram:OccurrenceDateTime", e.DeliveryOccurrence);
    w.End();
    w.End();
    settlement(w, e.Settlement);
    w.EndAll();
    return out;
}

}  // namespace tavro::event::invoices::en16931

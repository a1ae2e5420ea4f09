// The sample church's books: funds, chart of accounts, banks and vendors,
// with the ledger codes docs/values.md lists ("Codes of the ledger").
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kova::demo::ledger {

// ACC:TYPE.
inline constexpr uint8_t kAsset = 1, kLiability = 2, kFundBalance = 3, kIncome = 4, kExpense = 5;
// TRA:TYPE and CHE:TYPE.
inline constexpr uint8_t kDeposit = 1, kCheck = 2, kAdjustment = 3;
// TRA:STATUS and CHE:STATUS.
inline constexpr uint8_t kPosted = 1;

// num is text and keeps its leading zero, since Account::fund refers to it by the same spelling:
// "01", not 1. These ledger funds are a separate list from the donation funds, whose totals
// members.h keeps in an array of six.
struct Fund {
  std::string_view num, desc;
};
inline constexpr std::array<Fund, 3> kFunds{{
    {"01", "General Operating Fund"}, {"02", "Building Fund"}, {"03", "Missions Fund"}}};

// type takes one of the ACC:TYPE codes above, and fund must be the num of an entry in kFunds. The
// views point at string literals, so an Account can be copied freely without owning text.
struct Account {
  uint8_t type;
  std::string_view num, desc, fund;
};
// The first digit of num follows type: 1010 is kAsset (1), 5220 is kExpense (5). Every fund has
// its own fund balance account, 3010 for "01", 3020 for "02" and 3030 for "03", so a fourth fund
// would need one too. The array size is written out by hand: a number larger than the list
// compiles and leaves blank accounts at the end.
inline constexpr std::array<Account, 25> kAccounts{{
    {kAsset, "1010", "Checking - First Valley Bank", "01"},
    {kAsset, "1020", "Building Fund Savings", "02"},
    {kAsset, "1030", "Missions Account", "03"},
    {kAsset, "1100", "Petty Cash", "01"},
    {kLiability, "2010", "Payroll Taxes Withheld", "01"},
    {kLiability, "2020", "Designated Gifts Held", "03"},
    {kFundBalance, "3010", "Fund Balance - General", "01"},
    {kFundBalance, "3020", "Fund Balance - Building", "02"},
    {kFundBalance, "3030", "Fund Balance - Missions", "03"},
    {kIncome, "4010", "Tithes and Offerings", "01"},
    {kIncome, "4020", "Loose Offerings", "01"},
    {kIncome, "4030", "Building Fund Gifts", "02"},
    {kIncome, "4040", "Missions Gifts", "03"},
    {kIncome, "4050", "Interest Income", "02"},
    {kExpense, "5010", "Pastor's Salary", "01"},
    {kExpense, "5020", "Staff Wages", "01"},
    {kExpense, "5030", "Utilities", "01"},
    {kExpense, "5040", "Office Supplies", "01"},
    {kExpense, "5050", "Building Maintenance", "01"},
    {kExpense, "5060", "Insurance", "01"},
    {kExpense, "5070", "Music and Worship", "01"},
    {kExpense, "5080", "Bank Charges", "01"},
    {kExpense, "5110", "Building Project", "02"},
    {kExpense, "5210", "Missions Support", "03"},
    {kExpense, "5220", "Benevolence", "03"},
}};

// asset_account and expense_account are account numbers from kAccounts, kept as text; nothing here
// checks that they exist, so renumbering an account means changing both tables.
struct Bank {
  uint8_t num;
  std::string_view name, desc, bank_account, asset_account, expense_account;
};
// Each bank has the asset account of a different fund (1010 in "01", 1020 in "02", 1030 in "03"),
// but the three share 5080 for charges, which lies in fund "01".
inline constexpr std::array<Bank, 3> kBanks{{
    {1, "First Valley Bank", "Operating checking", "4401-22817", "1010", "5080"},
    {2, "Brookmere Savings and Loan", "Building fund savings", "77-1093-5", "1020", "5080"},
    {3, "Quillon Community Bank", "Missions checking", "3320-4471", "1030", "5080"},
}};

// town carries the postal code as well, unlike the entries of lists::kTowns, and contact may be
// empty.
struct Vendor {
  std::string_view name, address1, town, contact, expense_account;
};
// expense_account is usually an expense, but Payroll Tax Deposit names 2010, a liability: paying
// over withheld taxes settles a debt and is not a new cost.
inline constexpr std::array<Vendor, 14> kVendors{{
    {"Valley Power and Light", "PO Box 5501", "Brookmere, KV 00101", "Customer Service", "5030"},
    {"Brookmere Water Works", "12 Reservoir Road", "Brookmere, KV 00102", "Billing Office", "5030"},
    {"Kestrel Office Supply", "88 Kestrel Lane", "Northwick, KV 00151", "Dana Whitlock", "5040"},
    {"Heron Electric Service", "415 Heron Drive", "Elmsworth, KV 00121", "Sam Heron", "5050"},
    {"Lantern Mutual Insurance", "1 Lantern Plaza", "Marrowby, KV 00141", "Policy Desk", "5060"},
    {"Candlewick Church Supply", "230 Candlewick Way", "Quillon, KV 00171", "Order Desk", "5070"},
    {"Millpond Lumber", "9 Millpond Road", "Kellan Falls, KV 00131", "Gus Fenwick", "5110"},
    {"Windmill Builders", "640 Windmill Court", "Stonegate, KV 00191", "Ida Colby", "5110"},
    {"Mission Partners Abroad", "PO Box 77", "Pell Harbor, KV 00161", "Field Office", "5210"},
    {"Valley Food Pantry", "31 Orchard Street", "Brookmere, KV 00103", "Ruth Ingram", "5220"},
    {"Rev. Miriam Hawthorne", "100 Chapel Hill Road", "Brookmere, KV 00104", "", "5010"},
    {"Staff Payroll", "100 Chapel Hill Road", "Brookmere, KV 00104", "Church Treasurer", "5020"},
    {"Payroll Tax Deposit", "PO Box 1040", "Rivenbrook, KV 00181", "Revenue Office", "2010"},
    {"Gristmill Plumbing", "77 Gristmill Road", "Ashford Vale, KV 00111", "Ned Barlow", "5050"},
}};

}  // namespace kova::demo::ledger

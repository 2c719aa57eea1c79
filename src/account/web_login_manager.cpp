/*
 * Keeps web sessions as database rows keyed by token: each operation opens the database, gives up
 * quietly if that fails, and does its writing inside writeData, while infoOf turns rows back into
 * WebLoginInfo records.
 */
#include "account/web_login_manager.h"

#include <memory>

#include "database/store_support.h"
#include "database/stored_rows.h"

namespace quorvane {

namespace {

WebLoginInfo infoOf(const WebLogin& row) {
  WebLoginInfo info(row.browser, row.platform, row.token);
  info.loginTime = row.loginTime;
  return info;
}

std::vector<std::optional<WebLoginInfo>> infosOf(const std::vector<WebLogin>& rows) {
  std::vector<std::optional<WebLoginInfo>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.emplace_back(infoOf(row));
  return out;
}

}  // namespace

void WebLoginManager::saveWebLogin(const WebLoginInfo& info) {
  auto db = stores::openInstance();
  if (!db) return;
  // Each field is dereferenced below, so an absent one has to be caught before the row is filled.
  if (!info.browser || !info.platform || !info.token) return;
  WebLogin row;  // loginTime: now
  row.browser = *info.browser;
  row.platform = *info.platform;
  row.token = *info.token;
  db->writeData([&] { db->addOrUpdate(row); });
}

std::vector<std::optional<WebLoginInfo>> WebLoginManager::getWebLogins() {
  auto db = stores::openInstance();
  if (!db) return {};
  return infosOf(db->objects<WebLogin>());
}

std::vector<std::optional<WebLoginInfo>> WebLoginManager::getRecentWebLogin() {
  auto db = stores::openInstance();
  if (!db) return {};
  // Ties keep insertion order: rowid is the last ordering term.
  return infosOf(db->objects<WebLogin>(database::Query().orderBy("\"loginTime\" DESC").limit(1)));
}

void WebLoginManager::deleteWebLogin(const std::string& token) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    // The lookup runs inside the write block together with the removal; an unknown token finds no
    // row and nothing is removed.
    if (auto row = db->object<WebLogin>(database::SqlValue(token))) db->remove(*row);
  });
}

}  // namespace quorvane

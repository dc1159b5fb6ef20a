// The controller's requests: the synchronous GET and its one asynchronous slot (covers, favourites).
#include "model/CSongList.h"
#include "player/PlayerViewController.h"
#include "service/HelpClient.h"
#include "service/RequestSlot.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

std::string PlayerViewController::SyncHttpGet(const std::string& address) {
  return HelpClient::SyncHttpGet(*env_.loader, address);
}

bool PlayerViewController::StartHttpGet(const std::string& address, std::int32_t operate) {
  m_LastOperate = operate;
  // One slot: starting a request cancels the one in flight, so two replies never mix in m_ReceiveData.
  UrlRequestEvents events;
  events.response = [this] { ReceiveResponse(); };
  events.data = [this](std::string_view bytes) { ReceiveData(bytes); };
  events.finished = [this] { FinishLoading(); };
  events.failed = [](const std::string&) {};
  return connection->Start(address, std::move(events));
}

void PlayerViewController::ReceiveResponse() {
  if (m_LastOperate >= 0 && m_LastOperate <= 4) m_ReceiveData.clear();
}

void PlayerViewController::ReceiveData(std::string_view bytes) {
  if (m_LastOperate >= 0 && m_LastOperate <= 4) m_ReceiveData.append(bytes);
}

void PlayerViewController::FinishLoading() {
  switch (m_LastOperate) {
    case 0: {
      QImage image;
      image.loadFromData(reinterpret_cast<const uchar*>(m_ReceiveData.data()), static_cast<int>(m_ReceiveData.size()));
      SetPhoto(image);
      if (!image.isNull()) emit coverArrived(QByteArray(m_ReceiveData.data(), static_cast<qsizetype>(m_ReceiveData.size())));
      break;
    }
    case 1:
    case 2:
    case 3:
      FinishFavouritesSync();
      break;
    default:
      break;
  }
}

}  // namespace lumitune

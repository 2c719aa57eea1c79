/*
 * Records a successful upload as an "upOk" entry with the message id and the response map as JSON.
 */
#include "media_fixture.h"
#include "model/json_any.h"

namespace mediatest {

void RecordingDelegate::uploadSucceeded(const std::shared_ptr<quorvane::ChatMessage>& m,
                                        const std::map<std::string, std::any>& response) {
  add({"upOk", m->messageId, "", 0, 0, quorvane::model::anyToJson(std::any(response))});
}

}  // namespace mediatest

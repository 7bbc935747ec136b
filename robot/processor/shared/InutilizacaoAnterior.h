// A voiding of a number range sent again after the robot stopped while its answer was on the way
// (the NF-e's and the CT-e's alike): the authority answers that a number of the range is voided
// already (256). The component's log of the range tells whether this robot sent that same range
// before, and what came of it.
#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace robo {

// The logs an earlier send of a voiding's range left: its request, and its answer when that was
// written after the request (an answer older than the request is another send's).
struct LogsInutilizacao {
  QString pedido, resposta;
};
LogsInutilizacao LerLogsInutilizacao(const std::filesystem::path& pedido, const std::filesystem::path& resposta);
// A voiding answered that a number of the range is already voided (256) ends voided when the
// robot's logs hold an earlier send of this same range (same Id and environment as `pedido`, the
// request just sent): with that send's answer when it was logged and homologated (102), else (the
// answer lost, the robot stopped meanwhile) with this answer. Nothing when the earlier send was
// refused, when there was none, or for any other answer.
std::optional<QString> InutilizacaoFeitaAntes(const QString& resposta, const QString& pedido,
                                              const LogsInutilizacao& anterior);
// The same with the request just sent read from the component's log of it (`pedidoEnviado`); an
// unreadable log is no request.
std::optional<QString> InutilizacaoFeitaAntes(const QString& resposta, const std::filesystem::path& pedidoEnviado,
                                              const LogsInutilizacao& anterior);

}  // namespace robo

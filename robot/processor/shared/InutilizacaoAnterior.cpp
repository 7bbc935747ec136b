/*
 * Decides whether a voiding refused with 256 was in fact done by an earlier send. The logs give
 * the earlier request and answer, the two requests are compared by range, and the earlier answer's
 * status settles the rest. What comes back is the answer to record as the voiding's, or nothing
 * when the refusal stands.
 */
#include "robot/processor/shared/InutilizacaoAnterior.h"

#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "robot/processor/shared/LeituraResposta.h"
#include "robot/uUtilitarios.h"

#include <system_error>
#include <vector>

namespace robo {

namespace fs = std::filesystem;

namespace {

// The Id and environment of a voiding request: what makes two sends the same range's.
QString faixaInutilizacao(const QString& pedido) {
  try {
    const fb::xml::Document d = fb::xml::Document::parse(pedido.toStdString());
    const std::vector<fb::xml::Node> inf = fb::xml::elementsNamed(d.root(), "infInut");
    if (inf.empty()) return QString();
    const QString id = QString::fromStdString(inf.front().attribute("Id").value_or(""));
    return id.isEmpty() ? QString() : id + "|" + QString::fromStdString(fb::xml::childText(inf.front(), {"tpAmb"}));
  } catch (const std::exception&) {
    return QString();
  }
}

// The voiding answer's own status (its infInut's), never a status written elsewhere in it.
bool comStatus(const QString& resposta, const char* cStat) {
  return StatusInutilizacao(LeituraResposta(resposta)) == QLatin1String(cStat);
}

}  // namespace

LogsInutilizacao LerLogsInutilizacao(const fs::path& pedido, const fs::path& resposta) {
  LogsInutilizacao l;
  std::error_code ec;
  const auto quandoPedido = fs::last_write_time(pedido, ec);
  // Without a request log there is no earlier send, so both texts stay empty whatever answer lies
  // on disk.
  if (ec) return l;
  try {
    l.pedido = lerTextoArquivo(pedido);
    const auto quandoResposta = fs::last_write_time(resposta, ec);
    // Equal times count as an answer to the request, since a coarse file clock can give both
    // writes the same one.
    if (!ec && quandoResposta >= quandoPedido) l.resposta = lerTextoArquivo(resposta);
  } catch (const std::exception&) {
  }
  return l;
}

std::optional<QString> InutilizacaoFeitaAntes(const QString& resposta, const QString& pedido,
                                              const LogsInutilizacao& anterior) {
  if (!comStatus(resposta, "256")) return std::nullopt;
  const QString faixa = faixaInutilizacao(pedido);
  // Two unreadable requests both give an empty range and would compare as equal, hence the
  // emptiness test first.
  if (faixa.isEmpty() || faixaInutilizacao(anterior.pedido) != faixa) return std::nullopt;
  if (anterior.resposta.isEmpty()) return resposta;
  if (comStatus(anterior.resposta, "102")) return anterior.resposta;
  // Reached when the earlier answer was logged with a status other than 102: that send did not
  // void the range.
  return std::nullopt;
}

std::optional<QString> InutilizacaoFeitaAntes(const QString& resposta, const fs::path& pedidoEnviado,
                                              const LogsInutilizacao& anterior) {
  QString pedido;
  try {
    pedido = lerTextoArquivo(pedidoEnviado);
  } catch (const std::exception&) {
  }
  // After a failed read `pedido` is still empty, which gives no range and so no result.
  return InutilizacaoFeitaAntes(resposta, pedido, anterior);
}

}  // namespace robo

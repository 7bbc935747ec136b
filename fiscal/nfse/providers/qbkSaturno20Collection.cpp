/*
 * Adapts a city service to the WebISS 2.0 and ABRASF 2.2 behaviour it inherits: the command table
 * is added after the ABRASF 2.2 one, and the overrides here change the signing, the reading of
 * synchronous replies and the operations that are refused. Refused operations throw at once,
 * before any request is built. A synchronous reply goes through the WebISS treatment first and
 * then has its loose ampersands escaped.
 */
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"

#include <cctype>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::saturno20 {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The length of the entity reference that starts at aTexto[i] ("&" included), 0 when none does.
std::size_t referencia(const std::string& aTexto, std::size_t i) {
  // Judged by form alone, without looking the name up. For "&#x41;" at i = 0, j passes "#" and
  // "x", stops on ";" at 5, and the result is 6.
  std::size_t j = i + 1;
  const std::size_t fim = aTexto.size();
  auto letra = [&](std::size_t k) { return k < fim && (std::isalpha(static_cast<unsigned char>(aTexto[k])) || aTexto[k] == '_'); };
  if (j < fim && aTexto[j] == '#') {
    ++j;
    const bool hexa = j < fim && (aTexto[j] == 'x' || aTexto[j] == 'X');
    if (hexa) ++j;
    const std::size_t inicio = j;
    while (j < fim && (hexa ? std::isxdigit(static_cast<unsigned char>(aTexto[j])) : std::isdigit(static_cast<unsigned char>(aTexto[j]))))
      ++j;
    // At least one digit is required, so "&#;" and "&#x;" are not references.
    if (j == inicio) return 0;
  } else {
    if (!letra(j)) return 0;
    while (j < fim && (letra(j) || std::isdigit(static_cast<unsigned char>(aTexto[j])) || aTexto[j] == '-' || aTexto[j] == '.'))
      ++j;
  }
  // Without the closing ";" the ampersand counts as loose, as in "A&B C".
  return j < fim && aTexto[j] == ';' ? j + 1 - i : 0;
}

}  // namespace

// "A & B &lt; C" becomes "A &amp; B &lt; C". Existing references are kept, so a second pass
// changes nothing.
std::string EscaparEComercialSolto(const std::string& aTexto) {
  std::string r;
  r.reserve(aTexto.size());
  for (std::size_t i = 0; i < aTexto.size(); ++i) {
    if (aTexto[i] == '&' && referencia(aTexto, i) == 0) {
      r += "&amp;";
    } else {
      r += aTexto[i];
    }
  }
  return r;
}

TqbkLinhasColecao LinhasSaturno20() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSaturno20>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSaturno20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSaturno20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSaturno20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaturno20>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSaturno20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLSaturno20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSaturno20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSaturno20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSaturno20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSaturno20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSaturno20>(), true},
  };
}

void TqbkSaturno20Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSaturno20());
}

void TqbkAssinarXMLSaturno20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited setup runs first so that the accent setting below has the last word.
  webiss20::TqbkAssinarXMLWebIss20::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->RemoverAcentos = false;
}

std::string TqbkAssinarXMLSaturno20::TratarCaracteres(const std::string& aXml, bool) {
  // The caller's flag is ignored; the inherited treatment gets false in either case.
  return webiss20::TqbkAssinarXMLWebIss20::TratarCaracteres(aXml, false);
}

void TqbkConsultarNFSeSaturno20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLoteRpsSaturno20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeSaturno20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeSaturno20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviar_ProxyNFSeSaturno20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

std::string TqbkEnviarSincrono_ProxyNFSeSaturno20::TratarRespostaSincrona(TqbkCustomNFSe* aComponente,
                                                                          const std::string& aResposta) {
  // The escaping comes last, so it also covers ampersands left by the inherited treatment; a bare
  // "&" would make the XML malformed.
  return EscaparEComercialSolto(
      webiss20::TqbkEnviarSincrono_ProxyNFSeWebIss20::TratarRespostaSincrona(aComponente, aResposta));
}

bool TqbkEnviarSincrono_ProxyNFSeSaturno20::SucessoSincrono(const std::string& aTexto) {
  // Success is the absence of errors: no value at the error code's path and no schema message.
  // Neither a protocol nor a note number is required here.
  return !webiss20::TemValor(aTexto, RetornaXPathCodigoErro()) && !webiss20::MensagemDeEsquema(aTexto);
}

}  // namespace fb::nfse::saturno20

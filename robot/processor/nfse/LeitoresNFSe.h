// The NFS-e reply readers: each turns the reply object of the reply converter into the robot's
// converted reply, one short tagged text with the same elements for every city ("<Status>SUCESSO
// </Status>", "<Status>ERRO</Status>", "<Status>EM PROCESSAMENTO</Status>", the reason, the
// protocol and the note blocks), which the log rows carry for the ERP. The members' texts go in as
// the converter returns them, unescaped, so a city's message or value may hold what reads as one of
// those elements: the workflows decide by the reply objects themselves (their status, reason and
// protocol, the identified note's fields), never by searching this text.
#pragma once

#include "robot/processor/shared/RespostaXml.h"

#include <QString>


namespace fb::nfse {
class IqbkRetEnvioNFSe;
class IqbkRetEnvioSincronoNFSe;
class IqbkRetConsultaLoteNFSe;
class IqbkRetConsultaNFSe;
class IqbkRetCancelaNFSe;
}  // namespace fb::nfse

namespace robo {

struct IdentidadeNota;

// "<getRetornoEnvio>": status, reason, protocol; `protocoloNFSe` := the protocol member.
QString LerRetornoEnvio(const fb::nfse::IqbkRetEnvioNFSe& r, QString& protocoloNFSe);
// "<getRetornoEnvioSincrono>" and "<getRetornoConsultaLoteNFSe>": the note list; with
// `somenteNota` (an index from 0) only that note of the list, for a reply whose other notes are
// not the document's.
QString LerRetornoEnvioSincrono(const fb::nfse::IqbkRetEnvioSincronoNFSe& r, int somenteNota = -1);
QString LerRetornoConsultaLote(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota = -1);
// "<getRetornoConsultaNFSe>": the error and its reason, or the status and the reply's own note
// block; `numeroNFSe` := the note's number when the block is written.
QString LerRetornoConsultaNFSe(const fb::nfse::IqbkRetConsultaNFSe& r, QString& numeroNFSe);
// The same texts as UTF-8 (the bytes of the QString ones), made without that QString (twice the
// size of a list of many notes).
RespostaXml LerRetornoEnvioSincronoUtf8(const fb::nfse::IqbkRetEnvioSincronoNFSe& r, int somenteNota = -1);
RespostaXml LerRetornoConsultaLoteUtf8(const fb::nfse::IqbkRetConsultaLoteNFSe& r, int somenteNota = -1);
RespostaXml LerRetornoConsultaNFSeUtf8(const fb::nfse::IqbkRetConsultaNFSe& r, QString& numeroNFSe);
// "<getRetornoCancelamento>": the error and its reason, or the status and the cancellation date.
QString LerRetornoCancelamento(const fb::nfse::IqbkRetCancelaNFSe& r);

// Why a note query's answer does not give the document's note: "não trouxe a NFS-e (<reason>)"
// when it holds none, "trouxe outra NFS-e (…)" or "trouxe uma NFS-e que a resposta não identifica
// (…)" (NotaNaoIdentificada). Empty when the note is the document's own.
QString ConsultaSemANota(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc);

// Why a note query's answer does not confirm the cancellation of the document's note: no note, a
// note the reply does not identify as the document's or that names another (NotaNaoIdentificada:
// its key or number, its RPS, its verification code), or a note neither in situation "2" nor with
// a cancellation date. Empty when it confirms it.
QString CancelamentoNaoConfirmado(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc);

}  // namespace robo

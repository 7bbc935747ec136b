// The facet string field of the CT-e datasets: a string field that can carry the values its XSD
// facet allows, a hint for the user and two further texts, and check its text against them.
#pragma once

#include "fiscal/engine/qbkNFSeXsdUtils.h"

#include <string>
#include <vector>

namespace fb::cte {

class TXmlField : public fb::engine::TQbkXSDCustomStringField {
 public:
  explicit TXmlField(int size = 20) : TQbkXSDCustomStringField(size) {}

  const std::string& GetDica() const { return dica_; }
  bool GetObrigatorio() const { return Obrigatorio; }
  const std::string& GetDescricao() const { return descricao_; }
  const std::string& GetFormato() const { return formato_; }
  void SetFormato(std::string v) { formato_ = std::move(v); }
  void SetDescricao(std::string v) { descricao_ = std::move(v); }
  void SetObrigatorio(bool v) { Obrigatorio = v; }
  void SetDica(std::string v) { dica_ = std::move(v); }
  // The allowed values, one per line (each followed by CR LF).
  std::string GetEnumeracao() const;
  // From a comma-separated text: every part becomes one allowed value.
  void SetEnumeracao(const std::string& commaText);
  const std::vector<std::string>& Enumeracao() const { return enumeracao_; }

  // With allowed values, a text that is not empty and not one of them (case ignored) raises
  // EqbkDataSetException "Conteúdo <text> é inválido para o campo <name> [<label>].\r\nDica: <hint>".
  // Assigning a value never calls it.
  virtual void Validar();

 private:
  std::vector<std::string> enumeracao_;
  std::string dica_, descricao_, formato_;
};

}  // namespace fb::cte

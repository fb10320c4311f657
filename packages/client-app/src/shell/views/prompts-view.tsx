// The Smart Paste view: an empty container the prompts module fills.

export function PromptsView() {
  return (
    <div id="prompts-view" className="view-container">
      <div id="prompts-content" className="container" />
    </div>
  );
}

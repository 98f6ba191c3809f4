// The item shown beside the list: it follows the selection (an answer for an
// earlier one is ignored), and a chosen item is marked used.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useLatest } from '../../hooks';
import type { ItemSummary, ItemView } from '../../vault/model';

export function useShownItem({
  selectedItem,
  editorOpen,
  itemGeneration,
  patchItem,
}: {
  selectedItem: string | null;
  editorOpen: boolean;
  itemGeneration: number;
  patchItem: (row: ItemSummary | null) => void;
}) {
  const [itemView, setItemView] = useState<ItemView | null>(null);
  const [itemLoading, setItemLoading] = useState(false);
  const begin = useLatest();
  const markPending = useRef<string | null>(null);

  const markNow = useCallback(
    (id: string) =>
      void invoke('item_mark_used', { id }).then((r) => {
        if (r.ok) patchItem(r.value);
      }),
    [patchItem],
  );

  useEffect(() => {
    const latest = begin();
    if (selectedItem === null || editorOpen) {
      setItemView(null);
      setItemLoading(false);
      return;
    }
    setItemLoading(true);
    const id = selectedItem;
    void invoke('item_get', { id }).then((r) => {
      if (!latest()) return;
      setItemLoading(false);
      setItemView(r.ok ? r.value : null);
      // Marking the item used saves the whole index: it goes after the read,
      // not in front of it.
      if (markPending.current === id) {
        markPending.current = null;
        markNow(id);
      }
    });
  }, [selectedItem, editorOpen, itemGeneration, begin, markNow]);

  // Chosen in the list: marked once its view is read; chosen again while
  // shown, nothing is read, so it is marked at once.
  const markUsed = (id: string) => {
    markPending.current = id;
    if (id === selectedItem && itemView?.id === id) {
      markPending.current = null;
      markNow(id);
    }
  };

  return { itemView, itemLoading, markUsed };
}

import type { ReactNode } from 'react';

// The 38 px strip along the top: the window's drag region.
export function TitleStrip({ children }: { children?: ReactNode }) {
  return (
    <div className="title-strip" data-drag-region>
      {children}
    </div>
  );
}
